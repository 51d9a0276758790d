#include "client/screens/diagnostics_screen.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSyntaxHighlighter>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

#include "client/services/diagnostics/diagnostics_run.h"
#include "client/utils/ui_logging.h"
#include "client/widgets/material.h"
#include "client/widgets/screen_title_bar.h"
#include "client/widgets/settings_buttons.h"
#include "client/widgets/settings_text.h"
#include "client/widgets/spinner.h"

namespace app {

// Gives each console line the colour of its kind; the whole console is
// coloured again when the theme changes.
class LineColors final : public QSyntaxHighlighter {
 public:
  // The class stays outside the unnamed namespace because the header's `class LineColors*` field
  // names app::LineColors; inside it, this would be another type. The document becomes the
  // highlighter's parent and deletes it.
  explicit LineColors(QTextDocument* document) : QSyntaxHighlighter(document) {}

  void setDark(bool dark) {
    // Colouring again walks the whole document, up to 10,000 lines, so an unchanged theme must not
    // start it.
    if (dark_ == dark) return;
    dark_ = dark;
    rehighlight();
  }

 protected:
  // Qt calls this for blocks whose text changed and, through rehighlight(), for the whole
  // document. One format runs from 0 to the line's length, so a line has a single colour. It is
  // kept in the block's layout and leaves the document's own formats alone.
  void highlightBlock(const QString& text) override {
    setFormat(0, static_cast<int>(text.size()), QColor::fromRgba(colorForLine(text, dark_)));
  }

 private:
  bool dark_ = false;
};

namespace {

constexpr double kConsolePointSize = 12.5;
// Between two lines, with the rule in its middle.
constexpr int kLineGap = 6;
constexpr int kSpinnerSize = 20;
constexpr int kIconSize = 24;
constexpr int kHeadingPixelSize = 16;
constexpr int kButtonHeight = 36;
// The console takes at most this many lines in one frame, so a tool that
// floods it never stalls the window; the rest follow in the next frames.
constexpr std::size_t kLinesPerFrame = 2000;
// At 2,000 lines a pass, a full queue of 10,000 lines reaches the console in five passes.
constexpr int kFrameMs = 16;
// Warnings shown in the panel; the count of the others follows them.
constexpr std::size_t kWarningsShown = 50;

constexpr char16_t kFolderOpenGlyph = 0xe2c8;

QFont consoleFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSizeF(kConsolePointSize);
  return font;
}

// flushLines() gives this format to the first block as well as to later ones; paintEvent() draws
// its rules in the margin it leaves below a line.
QTextBlockFormat lineFormat() {
  QTextBlockFormat format;
  format.setBottomMargin(kLineGap);
  return format;
}

QColor placeholderColor(bool dark) { return dark ? QColor(0xbd, 0xbd, 0xbd) : QColor(0x75, 0x75, 0x75); }

// The console: selectable monospaced lines on black or white, a thin rule
// between lines. It scrolls by pixels.
class ConsoleView final : public QTextEdit {
 public:
  explicit ConsoleView(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setAcceptRichText(false);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFrameShape(QFrame::NoFrame);
    // A bar that came and went would change the width the lines wrap to, and so lay the whole text
    // out again.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setFont(consoleFont());
    setPlaceholderText("Starting diagnostics...");
    setAccessibleName(kDiagnosticsConsoleName);
    document()->setMaximumBlockCount(static_cast<int>(kConsoleLineLimit));
    document()->setDocumentMargin(kSpaceSmall);
  }

 protected:
  // The rules are painted over the finished text instead of being put in the document, so they are
  // not copied with a selection and do not count as lines.
  void paintEvent(QPaintEvent* event) override {
    QTextEdit::paintEvent(event);
    if (document()->isEmpty()) return;
    QPainter painter(viewport());
    QColor rule = palette().color(QPalette::Text);
    rule.setAlphaF(0.18);
    painter.setPen(rule);
    // Block rectangles are in document coordinates; taking off the scroll position turns them into
    // viewport coordinates.
    const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    const int bottom = viewport()->height();
    const int right = viewport()->width() - kSpaceSmall;
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    // Starts at the block at the top of the viewport and stops below its bottom edge, so the cost
    // depends on what is visible and not on the length of the document. The last block has no
    // successor and gets no rule.
    for (QTextBlock block = cursorForPosition(QPoint(0, 0)).block(); block.isValid() && block.next().isValid();
         block = block.next()) {
      const QRectF box = layout->blockBoundingRect(block).translated(offset);
      if (box.top() > bottom) break;
      // A block that ends at 40 gets its rule at 43, which is 3 px into the 6 px gap.
      const int y = static_cast<int>(box.bottom()) + kLineGap / 2;
      painter.drawLine(kSpaceSmall, y, right, y);
    }
  }
};

// Plain text matters here: the tool's errors and warnings may hold angle brackets, which a label
// could otherwise take for markup.
QLabel* makeSelectableText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  label->setAccessibleName(text);
  return label;
}

// A Material text button: the primary colour on no fill.
class TextButton final : public QPushButton {
 public:
  TextButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(kButtonHeight);
    applyStyle();
  }

 protected:
  // The style sheet holds fixed colour values, so a new palette has no effect on the button until
  // the sheet is built again.
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::PaletteChange) applyStyle();
    QPushButton::changeEvent(event);
  }

 private:
  // The hover and pressed colours are written with HexArgb because the plain colour name drops the
  // alpha, which would make both fills opaque. The corner radius is half the minimum height, 18 px
  // for 36.
  void applyStyle() {
    const MaterialColors c = materialColors(QApplication::palette());
    QColor hover = c.primary;
    hover.setAlphaF(0.08);
    QColor pressed = c.primary;
    pressed.setAlphaF(0.12);
    const QString sheet =
        QString("QPushButton { color: %1; background: transparent; border: none; border-radius: %2px;"
                " font-weight: 600; padding: 0 12px; }"
                "QPushButton:hover { background: %3; } QPushButton:pressed { background: %4; }"
                "QPushButton:focus { border: 2px solid %1; }")
            .arg(c.primary.name())
            .arg(kButtonHeight / 2)
            .arg(hover.name(QColor::HexArgb), pressed.name(QColor::HexArgb));
    // Setting a sheet makes Qt polish the button again, which can send more change events to
    // changeEvent(); skipping an equal sheet ends that chain.
    if (sheet != styleSheet()) setStyleSheet(sheet);
  }
};

}  // namespace

DiagnosticsScreen::DiagnosticsScreen(Navigator& navigator, DiagnosticsScreenOptions options, QWidget* parent)
    : QWidget(parent),
      navigator_(navigator),
      options_(std::move(options)),
      console_(new ConsoleView(this)),
      colors_(new LineColors(console_->document())),
      dropped_(new QLabel(this)),
      spinner_(new Spinner(kSpinnerSize)) {
  auto* bar = new ScreenTitleBar("Diagnostics", this);
  connect(bar, &ScreenTitleBar::backPressed, this, [this] { close(); });
  spinner_->setAccessibleName("Diagnostics running");
  static_cast<QBoxLayout*>(bar->layout())->addWidget(spinner_, 0, Qt::AlignVCenter);

  dropped_->setTextFormat(Qt::PlainText);
  dropped_->setWordWrap(true);
  dropped_->setContentsMargins(kSpace, 0, kSpace, kSpaceSmall);
  dropped_->hide();

  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  column_->addWidget(bar);
  column_->addWidget(dropped_);
  column_->addWidget(console_, 1);

  flush_timer_.setSingleShot(true);
  flush_timer_.setInterval(kFrameMs);
  connect(&flush_timer_, &QTimer::timeout, this, [this] { flushLines(); });
  connect(console_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { handleScroll(); });
  // The range grows with lines and when the result panel takes room from
  // the console; a view that follows keeps to the end either way.
  connect(console_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { scheduleScrollToBottom(); });
  applyTheme();
  runDiagnostics();
}

bool DiagnosticsScreen::shown() const { return navigator_.isMounted(this); }

void DiagnosticsScreen::runDiagnostics() {
  const QString program = options_.program.isEmpty()
                              ? diagnosticsProgramPath(QCoreApplication::applicationDirPath())
                              : options_.program;
  QString directory;
  try {
    directory = prepareDiagnosticsOutputDirectory(options_.environment);
  } catch (const std::exception& e) {
    UiLogging::error(std::string("Diagnostics: failed to start: ") + e.what());
    DiagnosticsOutcome outcome;
    outcome.errorText = "Failed to start " + std::string(kDiagnosticsProgramName) + ": " + e.what();
    finish(std::move(outcome));
    return;
  }
  const QString elevator = options_.elevator.isEmpty() ? diagnosticsElevator(program) : options_.elevator;
  QStringList arguments = {"collect", "--verbose", "--output=" + directory};
  if (!elevator.isEmpty()) arguments.prepend(program);
  UiLogging::log("Diagnostics: running " + (elevator.isEmpty() ? "" : elevator.toStdString() + " ") +
                 program.toStdString() + " (output=" + directory.toStdString() + ")");
  QPointer<DiagnosticsScreen> self(this);
  DiagnosticsRun::start(
      elevator.isEmpty() ? program : elevator, arguments, options_.environment,
      [self](std::vector<QString> lines) {
        if (self && self->shown()) self->appendLines(std::move(lines));
      },
      [self](DiagnosticsOutcome outcome) {
        if (self && self->shown()) self->finish(std::move(outcome));
      },
      !elevator.isEmpty());
}

// Counts the whole batch before trimming, so lines dropped here still show up in the number of
// lines no longer shown. Trimming takes the oldest, which the console would push out anyway once
// the newer ones arrived.
void DiagnosticsScreen::appendLines(std::vector<QString> lines) {
  received_ += lines.size();
  for (QString& line : lines) pending_.push_back(std::move(line));
  while (pending_.size() > kConsoleLineLimit) pending_.pop_front();
  // A running timer is left alone: restarting it for each batch would put the flush off for as
  // long as lines kept coming quickly.
  if (!flush_timer_.isActive()) flush_timer_.start();
}

// Moves one batch from the queue to the end of the document in a single edit block, so that the
// layout is brought up to date once and not for each line.
void DiagnosticsScreen::flushLines() {
  if (pending_.empty()) return;
  QTextDocument* document = console_->document();
  const std::size_t count = std::min(pending_.size(), kLinesPerFrame);
  // Lines taken from the top move the scroll position; that is not the
  // user scrolling.
  flushing_ = true;
  QTextCursor cursor(document);
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  for (std::size_t i = 0; i < count; ++i) {
    // A new document already has one empty block, which the first line fills; inserting a block
    // there would leave a blank line on top. The flag is used instead of isEmpty() because an
    // empty first line leaves the document empty too.
    if (console_has_lines_) {
      cursor.insertBlock(lineFormat());
    } else {
      cursor.setBlockFormat(lineFormat());
    }
    cursor.insertText(pending_.front());
    pending_.pop_front();
    console_has_lines_ = true;
  }
  cursor.endEditBlock();
  flushing_ = false;
  const std::size_t shown = static_cast<std::size_t>(document->blockCount());
  // Lines taken off the queue or trimmed from it, less those the document still holds. If 10,050
  // arrive at once, 50 are trimmed; after the first pass this is 10,050 - 8,000 - 2,000 = 50. The
  // min keeps the unsigned subtraction from wrapping when there are more blocks than lines.
  const std::size_t dropped = received_ - pending_.size() - std::min(shown, received_ - pending_.size());
  if (dropped > 0) {
    dropped_->setText(QString("%L1 earlier lines are no longer shown").arg(dropped));
    dropped_->setAccessibleName(dropped_->text());
    dropped_->show();
  }
  if (!pending_.empty()) flush_timer_.start();
  scheduleScrollToBottom();
}

// Puts the scroll off to the next turn of the event loop, when the new range is known, and merges
// requests made until then into one.
void DiagnosticsScreen::scheduleScrollToBottom() {
  if (!follow_latest_ || scroll_scheduled_) return;
  scroll_scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    scroll_scheduled_ = false;
    // The user may have scrolled away between the request and this call.
    if (!follow_latest_) return;
    QScrollBar* bar = console_->verticalScrollBar();
    bar->setValue(bar->maximum());
  });
}

void DiagnosticsScreen::handleScroll() {
  if (flushing_) return;
  const QScrollBar* bar = console_->verticalScrollBar();
  // A distance of 80 px still follows and 81 does not. Scrolling back within reach turns following
  // on again, but the view moves with the next scheduled scroll, not here.
  const bool follow = bar->maximum() - bar->value() <= kFollowLatestDistance;
  if (follow == follow_latest_) return;
  follow_latest_ = follow;
}

// Takes the first outcome and ignores later ones. The queue is emptied without waiting for the
// timer, so the console is complete when the panel appears; a timer still running then finds
// nothing to do.
void DiagnosticsScreen::finish(DiagnosticsOutcome outcome) {
  if (finished_) return;
  while (!pending_.empty()) flushLines();
  finished_ = true;
  outcome_ = std::move(outcome);
  spinner_->hide();
  buildResultPanel();
  scheduleScrollToBottom();
}

// Reads outcome_ and adds the panel below the console. The headline, path or error, and warnings
// go into a scroll area, while the buttons stay outside it and so remain visible however long the
// text is.
void DiagnosticsScreen::buildResultPanel() {
  const bool created = bundleCreated();

  auto* panel = new QWidget(this);
  auto* panelColumn = new QVBoxLayout(panel);
  panelColumn->setContentsMargins(kSpace, kSpaceSmall, kSpace, kSpaceSmall);
  panelColumn->setSpacing(kSpaceSmall);

  auto* details = new QWidget;
  auto* column = new QVBoxLayout(details);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpaceSmall);

  auto* headline = new QHBoxLayout;
  headline->setSpacing(kSpaceSmall);
  auto* icon = new QLabel(glyphText(created ? glyph::kCheckCircle : glyph::kError), details);
  icon->setFont(materialIconFont(kIconSize));
  icon->setObjectName("diagnosticsResultIcon");
  const QString title = created ? "Diagnostics bundle created" : "Diagnostics failed";
  auto* heading = new QLabel(title, details);
  heading->setAccessibleName(title);
  QFont headingFont = heading->font();
  headingFont.setPixelSize(kHeadingPixelSize);
  headingFont.setWeight(QFont::DemiBold);
  heading->setFont(headingFont);
  headline->addWidget(icon);
  headline->addWidget(heading, 1);
  column->addLayout(headline);

  if (created) {
    const QString path = QString::fromStdString(*outcome_.bundlePath);
    auto* pathText = new QLineEdit(path, details);
    pathText->setReadOnly(true);
    pathText->setFrame(false);
    pathText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Shows the start of a path too long for the field, not its end.
    pathText->setCursorPosition(0);
    pathText->setAccessibleName(path);
    pathText->setAccessibleDescription("Bundle path");
    pathText->setToolTip(path);
    pathText->setStyleSheet("QLineEdit { background: transparent; }");
    column->addWidget(pathText);
  } else if (outcome_.errorText) {
    column->addWidget(makeSelectableText(QString::fromStdString(*outcome_.errorText), details));
  }

  if (!outcome_.warnings.empty()) {
    column->addSpacing(kSpaceSmall);
    column->addWidget(makeCaption("Warnings", details));
    // With 60 warnings, 50 are listed and the last label says "and 10 more".
    const std::size_t shown = std::min(outcome_.warnings.size(), kWarningsShown);
    for (std::size_t i = 0; i < shown; ++i) {
      column->addWidget(makeSelectableText("\u2022 " + QString::fromStdString(outcome_.warnings[i]), details));
    }
    if (outcome_.warnings.size() > shown) {
      column->addWidget(
          makeSelectableText(QString("and %L1 more").arg(outcome_.warnings.size() - shown), details));
    }
  }

  auto* scroll = new QScrollArea(panel);
  scroll->setObjectName("diagnosticsResult");
  scroll->setWidget(details);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  details->setAutoFillBackground(false);
  scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  panelColumn->addWidget(scroll);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(kSpaceSmall);
  buttons->addStretch(1);
  auto* closeButton = new TextButton("Close", panel);
  connect(closeButton, &QPushButton::clicked, this, [this] { close(); });
  auto* reveal = new PillButton(kFolderOpenGlyph, "Show in Explorer", PillButton::Tone::filled, panel);
  reveal->setEnabled(created);
  connect(reveal, &QAbstractButton::clicked, this, [this] { revealBundleInExplorer(); });
  buttons->addWidget(closeButton);
  buttons->addWidget(reveal);
  panelColumn->addLayout(buttons);

  // Kept for later theme changes and resizes; until this point both pointers are null, and
  // colorResultIcon() and limitResultPanel() return early.
  result_icon_ = icon;
  result_details_ = scroll;
  column_->addWidget(panel);
  colorResultIcon();
  limitResultPanel();
}

// Success without a path counts as a failure, since there would be nothing to show or reveal.
bool DiagnosticsScreen::bundleCreated() const { return outcome_.success && outcome_.bundlePath.has_value(); }

void DiagnosticsScreen::colorResultIcon() {
  if (result_icon_ == nullptr) return;
  const MaterialColors colors = materialColors(QApplication::palette());
  QPalette shade = result_icon_->palette();
  shade.setColor(QPalette::WindowText, bundleCreated() ? colors.success : colors.error);
  result_icon_->setPalette(shade);
}

// Gives the details the height they ask for, up to a limit taken from the window: at a height of
// 440 that is 220 - 36 less twice kSpace. The lower bound keeps a strip readable in a very low
// window; longer text scrolls.
void DiagnosticsScreen::limitResultPanel() {
  if (result_details_ == nullptr) return;
  // The console keeps at least half of the screen.
  const int most = std::max(kSpaceLarge * 2, height() / 2 - kButtonHeight - 2 * kSpace);
  const int wanted = result_details_->widget()->sizeHint().height();
  result_details_->setFixedHeight(std::min(wanted, most));
}

void DiagnosticsScreen::revealBundleInExplorer() {
  if (!outcome_.bundlePath) return;
  options_.reveal(QString::fromStdString(*outcome_.bundlePath));
}

void DiagnosticsScreen::close() { navigator_.pop(); }

// Safe to call before there is a result, since colorResultIcon() then does nothing. Base and Text
// belong to the console's own palette, which makes it pure black or white whatever the
// application's surface colour is.
void DiagnosticsScreen::applyTheme() {
  const bool dark = isDark(QApplication::palette());
  QPalette shade = console_->palette();
  shade.setColor(QPalette::Base, dark ? Qt::black : Qt::white);
  shade.setColor(QPalette::Text, QColor::fromRgba(dark ? console_color::kGrey200 : console_color::kGrey900));
  shade.setColor(QPalette::PlaceholderText, placeholderColor(dark));
  console_->setPalette(shade);
  colors_->setDark(dark);
  QPalette muted = dropped_->palette();
  muted.setColor(QPalette::WindowText, materialColors(QApplication::palette()).onSurfaceVariant);
  dropped_->setPalette(muted);
  colorResultIcon();
}

// The palettes set by applyTheme() belong to child widgets and send no event back up to this one,
// so this does not loop.
void DiagnosticsScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) applyTheme();
}

void DiagnosticsScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The limit depends on the screen's height, and lines wrap anew at another width, which moves
  // the end of the text.
  limitResultPanel();
  scheduleScrollToBottom();
}

}  // namespace app
