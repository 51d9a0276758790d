#include "host/native_dialog_channel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "test_support/qt/qt_app.h"

namespace host {
namespace {

using common::module_messages::MethodError;
using common::module_messages::MethodReply;
using common::module_messages::NotImplemented;
using common::module_messages::Value;
using common::module_messages::ValueMap;

struct Shown {
  QString title;
  QString message;
  QMessageBox::Icon icon;
};

class NativeDialogChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { test_support::offscreenApp(); }

  // The reply has to arrive inside invokeMethod, because the lambda writes to a local. If none
  // comes, the expectation fails and a placeholder error is returned, so an empty optional is not
  // read.
  MethodReply call(const std::string& method, const Value& arg) {
    std::optional<MethodReply> got;
    client_.invokeMethod(method, arg, [&](const MethodReply& r) { got = r; });
    EXPECT_TRUE(got.has_value());
    return got.value_or(MethodReply(MethodError{"none", "", std::nullopt}));
  }

  common::module_messages::Messenger messenger_;
  std::vector<Shown> shown_;
  NativeDialogChannel channel_{messenger_.hostSide(), [this](const QString& t, const QString& m, QMessageBox::Icon i) {
                                 shown_.push_back({t, m, i});
                               }};
  common::module_messages::MethodChannel client_{messenger_.clientSide(), kNativeDialogsChannel};
};

TEST_F(NativeDialogChannelTest, TypeChoosesTheIconAndTheReply) {
  struct Row {
    const char* name;
    // With nullopt the "type" key is left out of the map, which differs from sending a bad value.
    std::optional<Value> type;
    QMessageBox::Icon icon;
    MethodReply reply;
  };
  const std::vector<Row> rows = {
      {"error", Value(1), QMessageBox::Critical, MethodReply(Value())},
      {"warning", Value(2), QMessageBox::Warning, MethodReply(Value())},
      {"information", Value(3), QMessageBox::Information, MethodReply(Value())},
      {"absent", std::nullopt, QMessageBox::NoIcon, MethodReply(Value())},
      {"unknown number", Value(7), QMessageBox::NoIcon, MethodReply(NotImplemented{})},
      {"not a number", Value("1"), QMessageBox::NoIcon, MethodReply(NotImplemented{})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    shown_.clear();
    ValueMap args{{"title", Value("T")}, {"message", Value("M")}};
    if (row.type) args["type"] = *row.type;
    EXPECT_EQ(call("showNativeDialog", Value(args)), row.reply);
    // One box is expected in every row, even where the reply is not implemented.
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].icon, row.icon);
    EXPECT_EQ(shown_[0].title, "T");
    EXPECT_EQ(shown_[0].message, "M");
  }
}

TEST_F(NativeDialogChannelTest, MissingTextsTakeDefaultsAndBadArgumentsAreRefused) {
  // Covers both ways to a default: the title has the wrong type and the message is absent.
  EXPECT_EQ(call("showNativeDialog", Value(ValueMap{{"title", Value(5)}})), MethodReply(Value()));
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].title, "Error");
  EXPECT_EQ(shown_[0].message, "An error occurred");
  EXPECT_EQ(call("showNativeDialog", Value("text")),
            MethodReply(MethodError{"invalid_arguments", "Arguments must be a map", std::nullopt}));
  EXPECT_EQ(call("showOther", Value(ValueMap{})), MethodReply(NotImplemented{}));
  // Still one box from the first call: neither the text argument nor the unknown method got as far
  // as the presenter.
  EXPECT_EQ(shown_.size(), 1u);
}

TEST_F(NativeDialogChannelTest, TheSystemBoxShowsTheMessageAsPlainText) {
  const QString from_server = "<a href=\"https://203.0.113.5/\">Click</a> <b>now</b>";
  std::optional<Qt::TextFormat> format;
  QString text;
  QTimer closer;
  // The real box blocks in exec, whose event loop still fires this timer. A tick that finds no
  // active box returns, and the next one tries again 10 ms later. Format and text are copied
  // before accept, since the box is gone once showSystemMessageBox returns.
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    format = box->textFormat();
    text = box->text();
    box->accept();
  });
  closer.start(10);
  showSystemMessageBox("Title", from_server, QMessageBox::Critical);
  ASSERT_TRUE(format.has_value());
  EXPECT_EQ(*format, Qt::PlainText);
  EXPECT_EQ(text, from_server);
}

}  // namespace
}  // namespace host
