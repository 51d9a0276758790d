/*
 * Drives showMessageDialog through an in-process messenger whose host end each test sets up
 * differently: a working dialog channel, a refusing one, or none. The checks follow the call
 * directly without running an event loop, so they rely on the reply arriving before it returns.
 * What they watch is the count of completions and whether a fallback dialog hangs under the
 * context widget.
 */
#include "client/widgets/message_dialog.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "host/native_dialog_channel.h"
#include "test_support/qt/qt_app.h"

namespace app {
namespace {

class MessageDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come first: a QWidget cannot be created before the application object.
    test_support::offscreenApp();
    context_ = std::make_unique<QWidget>();
  }

  // Finds the fallback by the object name set in showInAppDialog, so the two strings must stay
  // equal. Null means that no fallback was opened under the context.
  QDialog* inAppDialog() const { return context_->findChild<QDialog*>("inAppErrorDialog"); }

  common::module_messages::Messenger messenger_;
  std::unique_ptr<QWidget> context_;
  int done_ = 0;
};

TEST_F(MessageDialogTest, NativeBoxShownAndNothingElse) {
  std::vector<QMessageBox::Icon> icons;
  // The recorder stands in for the real box and returns at once, which lets the channel answer
  // without a user.
  host::NativeDialogChannel channel(messenger_.hostSide(),
                                    [&](const QString&, const QString&, QMessageBox::Icon i) { icons.push_back(i); });
  showMessageDialog(messenger_.clientSide(), context_.get(), "Title", "Body", MessageDialogType::warning,
                    [&] { ++done_; });
  // Comparing the whole vector proves both that one box was asked for and that the type number
  // arrived as the warning icon.
  EXPECT_EQ(icons, std::vector<QMessageBox::Icon>{QMessageBox::Warning});
  EXPECT_EQ(done_, 1);
  EXPECT_EQ(inAppDialog(), nullptr);
}

TEST_F(MessageDialogTest, RefusedNativeBoxFallsBackToInAppErrorDialog) {
  common::module_messages::MethodChannel refusing(messenger_.hostSide(), host::kNativeDialogsChannel);
  refusing.setMethodCallHandler(
      [](const common::module_messages::MethodCall&, common::module_messages::MethodResult r) {
        r.error("unavailable", "no boxes today");
      });
  // Markup on purpose: the label must hold the string unchanged and be set to plain text.
  const QString fromServer = "<img src=\"http://203.0.113.5/x\"><b>What</b> went wrong";
  showMessageDialog(messenger_.clientSide(), context_.get(), "Ignored title", fromServer,
                    MessageDialogType::information, [&] { ++done_; });
  QDialog* dialog = inAppDialog();
  ASSERT_NE(dialog, nullptr);
  // The dialog is still open here, so completion has to wait for the click on OK below.
  EXPECT_EQ(done_, 0);
  // The search is recursive, so it also reaches the body label inside the scroll area.
  auto labels = dialog->findChildren<QLabel*>();
  auto has = [&](const QString& text) {
    return std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == text; });
  };
  EXPECT_TRUE(has("Error"));
  EXPECT_FALSE(has("Ignored title"));
  auto body = std::find_if(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == fromServer; });
  ASSERT_NE(body, labels.end());
  EXPECT_EQ((*body)->textFormat(), Qt::PlainText) << "a server's markup is shown, never rendered";
  auto* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
  ASSERT_NE(ok, nullptr);
  // The click is handled before mouseClick returns: OK accepts the dialog, finished fires and
  // `done` runs. The dialog deletes itself on close, so its pointers are not used after this.
  QTest::mouseClick(ok, Qt::LeftButton);
  EXPECT_EQ(done_, 1);
}

TEST_F(MessageDialogTest, WithoutHostChannelOrContextItCompletesAtOnce) {
  context_.reset();
  QWidget* gone = nullptr;
  // With no handler on the host end and no widget to open a dialog on, the callback is the only
  // outcome left, and it has to run so that a waiting caller can go on.
  showMessageDialog(messenger_.clientSide(), gone, "T", "M", MessageDialogType::error, [&] { ++done_; });
  EXPECT_EQ(done_, 1);
}

}  // namespace
}  // namespace app
