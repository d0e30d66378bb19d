/*
 * Builds the frame shared by wizard pages: a banner, a content column that subclasses fill through
 * content(), and a button row with the Help menu, the Stop, Pause and Resume buttons and Back and
 * Next. Clicks on Next, Back and Stop go to the virtual handlers, while Pause and Resume act
 * directly on the WorkerControl given to setPausable. The status and progress setters hand their
 * work to onUiThread, so a worker can call them. Progress values are 64-bit and are scaled down to
 * fit the bar's int range. Moving between pages goes through the application's window, which
 * pushes or pops pages.
 */
#include "Page.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <string>

#include "AboutBox.h"
#include "CTalvixApp.h"
#include "UiThread.h"

namespace talvix::gui {

Page::Page(CTalvixApp& app, int pageId, bool hasBack) : app_(app), pageId_(pageId) {
  setWindowTitle(captionText(Caption::applicationTitle));
  // The page's laid-out size is its smallest; a larger window gives the extra room to it.
  setMinimumSize(WizardWindow::kPageWidth, WizardWindow::kPageHeight);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 8);

  auto* banner = new QLabel(this);
  banner->setObjectName(QStringLiteral("banner"));
  const QPixmap bannerImage(QStringLiteral(":/wizard/banner.png"));
  banner->setPixmap(bannerImage);
  banner->setFixedHeight(72);
  // In a wider window the banner goes on in the colour of its right edge.
  if (!bannerImage.isNull()) {
    const QImage image = bannerImage.toImage();
    QPalette palette = banner->palette();
    // The fill colour is the pixel at the middle of the rightmost column; for a 600 by 72 image
    // that is pixel (599, 36).
    palette.setColor(QPalette::Window, image.pixelColor(image.width() - 1, image.height() / 2));
    banner->setPalette(palette);
    banner->setAutoFillBackground(true);
  }
  outer->addWidget(banner);

  content_ = new QVBoxLayout;
  content_->setContentsMargins(14, 6, 14, 0);
  outer->addLayout(content_, 1);

  buttonRow_ = new QHBoxLayout;
  buttonRow_->setContentsMargins(14, 4, 14, 0);
  help_ = new QToolButton(this);
  help_->setObjectName(QStringLiteral("help"));
  help_->setText(QStringLiteral("Help"));
  help_->setIcon(QIcon(QStringLiteral(":/wizard/help.png")));
  help_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // InstantPopup opens the menu on any click, since the tool button has no action of its own.
  help_->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(help_);
  menu->setObjectName(QStringLiteral("helpMenu"));
  connect(menu->addAction(QStringLiteral("Help")), &QAction::triggered, this,
          [this] { app_.openHelpPage(); });
  connect(menu->addAction(QStringLiteral("Software Homepage")), &QAction::triggered, this,
          [this] { app_.openHelpPage(); });
  connect(menu->addAction(QStringLiteral("About")), &QAction::triggered, this,
          [this] { showAbout(); });
  help_->setMenu(menu);
  buttonRow_->addWidget(help_);
  buttonRow_->addStretch(1);

  const auto button = [this](const char* name, const QString& text) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QString::fromLatin1(name));
    // None of these buttons is default or auto-default, so none of them becomes the button that
    // Enter presses.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
  };
  stop_ = button("stop", QStringLiteral("Stop"));
  pause_ = button("pause", QStringLiteral("Pause"));
  resume_ = button("resume", QStringLiteral("Resume"));
  // These three are not placed in any layout here; only addStatusLine puts them in the row, and
  // setWorkControlsVisible shows them.
  for (QPushButton* b : {stop_, pause_, resume_}) b->hide();
  back_ = button("back", QStringLiteral("Back"));
  back_->setIcon(QIcon(QStringLiteral(":/wizard/back.png")));
  next_ = button("next", QStringLiteral("Next"));
  next_->setIcon(QIcon(QStringLiteral(":/wizard/next.png")));
  // Right-to-left direction puts Next's icon after its text.
  next_->setLayoutDirection(Qt::RightToLeft);
  // Without Back, the button is never put in the row; addStatusLine relies on this when it picks
  // its insertion point.
  if (hasBack)
    buttonRow_->addWidget(back_);
  else
    back_->hide();
  buttonRow_->addWidget(next_);
  outer->addLayout(buttonRow_);

  connect(next_, &QPushButton::clicked, this, [this] { nextClicked(); });
  connect(back_, &QPushButton::clicked, this, [this] { backClicked(); });
  connect(stop_, &QPushButton::clicked, this, [this] { stopClicked(); });
  connect(pause_, &QPushButton::clicked, this, [this] {
    // A page that never called setPausable ignores these clicks.
    if (!pausable_) return;
    pausable_->pause();
    // After a pause only Resume is offered, and after a resume only Pause.
    pause_->setEnabled(false);
    resume_->setEnabled(true);
    setStatusText("Pause button pressed");
  });
  connect(resume_, &QPushButton::clicked, this, [this] {
    if (!pausable_) return;
    pausable_->resume();
    pause_->setEnabled(true);
    resume_->setEnabled(false);
    setStatusText("Resume button pressed");
  });
}

Page::~Page() = default;

void Page::addStatusLine(const QString& initial, bool withWorker) {
  status_ = new QLabel(initial, this);
  status_->setObjectName(QStringLiteral("status"));
  status_->setWordWrap(true);
  content_->addWidget(status_);
  // Without a worker, progress_ stays null, so the progress setters do nothing on this page.
  if (!withWorker) return;
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("progress"));
  progress_->setTextVisible(true);
  content_->addWidget(progress_);
  // Stop, Pause and Resume sit before Back and Next.
  const int at = buttonRow_->indexOf(back_->isHidden() ? next_ : back_);
  buttonRow_->insertWidget(at, resume_);
  buttonRow_->insertWidget(at, pause_);
  buttonRow_->insertWidget(at, stop_);
}

void Page::setWorkControlsVisible(bool visible) {
  if (progress_) progress_->setVisible(visible);
  stop_->setVisible(visible);
  pause_->setVisible(visible && pausable_);
  resume_->setVisible(visible && pausable_);
  // The enabled states follow the worker's real pause state, so controls shown again after a pause
  // offer Resume.
  const bool paused = pausable_ && pausable_->paused();
  pause_->setEnabled(!paused);
  resume_->setEnabled(paused);
}

void Page::setProgressRange(std::int64_t low, std::int64_t high) {
  // The lambda captures by reference, which relies on onUiThread finishing it before it returns,
  // as the class comment states.
  onUiThread(this, [&] {
    if (!progress_) return;
    // The bar counts in int; a larger range is shown in coarser steps.
    constexpr std::int64_t kMax = std::numeric_limits<int>::max();
    const std::int64_t span = high > low ? high - low : 0;
    progressLow_ = low;
    // Example: low 0 and high 5,000,000,000 give span / 2,147,483,647 = 2, so the scale is 3 and
    // the range is 0 to 1,666,666,666. For 0 to 1000 the scale is 1. A high at or below low gives
    // the range 0 to 0.
    progressScale_ = span / kMax + 1;
    progress_->setRange(0, static_cast<int>(span / progressScale_));
  });
}

void Page::setProgressPosition(std::int64_t position) {
  onUiThread(this, [&] {
    if (!progress_) return;
    // Positions outside the range are clamped to its ends, so a position below progressLow_ shows
    // as 0.
    const std::int64_t value = (position - progressLow_) / progressScale_;
    progress_->setValue(static_cast<int>(
        std::clamp<std::int64_t>(value, progress_->minimum(), progress_->maximum())));
  });
}

void Page::setStatusText(std::string_view text) {
  const std::string copy(text);
  onUiThread(this, [&] {
    if (status_) status_->setText(QString::fromStdString(copy));
  });
}

QString Page::statusText() const {
  return status_ ? status_->text() : QString();
}

// Processing every event lets a worker that waits in onUiThread get its call served; otherwise it
// could never finish and this loop would not end. Each pass sleeps 2 ms.
void Page::waitFor(const Worker& worker) {
  while (worker.running()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QThread::msleep(2);
  }
}

void Page::waitForWhileClosing(const Worker& worker) {
  while (worker.running()) {
    // Only posted meta-call events aimed at this page are delivered; every other event, including
    // those for the window, stays queued.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    QThread::msleep(2);
  }
}

void Page::showNext(Page* next) {
  app_.window()->push(next);
}

void Page::goBack() {
  app_.window()->back();
}

void Page::showAbout() {
  // The About box is modal, and exec blocks until it closes.
  AboutBox about(this);
  about.exec();
}

}  // namespace talvix::gui
