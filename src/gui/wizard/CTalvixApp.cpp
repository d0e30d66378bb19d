/*
 * Sets up the wizard's single window and the application object that owns it. CTalvixApp::start
 * takes a single-instance lock and, only if it gets it, creates the window and pushes the first
 * page. WizardWindow keeps the pages as a stack: push shows a new page and starts it, back drops
 * the newest. The window restores and saves its size through the app's settings. It swallows Enter
 * and Esc for its own widgets. On close it asks the user, then finishes every page's work before
 * quitting. Prompts from any thread go through a wrapper tied to an object made on the
 * constructing thread.
 */
#include "CTalvixApp.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QSettings>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "Page.h"
#include "VhdInputDialog.h"

// The banner and button images live in the wizard library; a static library's resources are
// registered by hand.
static void initWizardResources() {
  // Qt requires Q_INIT_RESOURCE to be called outside any namespace, which is why this helper sits
  // outside talvix::gui.
  Q_INIT_RESOURCE(wizard);
}

namespace talvix::gui {

WizardWindow::WizardWindow(CTalvixApp& app) : app_(app), stack_(new QStackedWidget(this)) {
  setObjectName(QStringLiteral("wizardWindow"));
  setWindowTitle(captionText(Caption::applicationTitle));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(stack_);
  setMinimumSize(kPageWidth, kPageHeight);
  // Falls back to the minimum size when no size was saved.
  resize(app_.settings()->value(QStringLiteral("window/size"), minimumSize()).toSize());
  // The filter is installed on the whole application, so key presses meant for any child widget
  // pass through eventFilter.
  qApp->installEventFilter(this);
}

WizardWindow::~WizardWindow() {
  qApp->removeEventFilter(this);
  app_.settings()->setValue(QStringLiteral("window/size"), size());
}

void WizardWindow::push(Page* next) {
  pages_.push_back(next);
  stack_->addWidget(next);
  stack_->setCurrentWidget(next);
  // pageStarted runs only after the page is current, so anything it shows appears on the visible
  // page.
  next->pageStarted();
}

void WizardWindow::back() {
  // The first page is never removed.
  if (pages_.size() < 2) return;
  Page* current = pages_.back();
  pages_.pop_back();
  stack_->setCurrentWidget(pages_.back());
  stack_->removeWidget(current);
  current->hide();
  // deleteLater defers destruction, so the page is not destroyed while one of its own handlers
  // (such as its Back click) is still running.
  current->deleteLater();
}

Page* WizardWindow::currentPage() const {
  return pages_.empty() ? nullptr : pages_.back();
}

void WizardWindow::closeEvent(QCloseEvent* event) {
  Page* page = currentPage();
  const MessageIcon icon = page ? page->closeIcon() : MessageIcon::question;
  if (!app_.prompter().askYesNo("Do you want to Close Application ?", Caption::applicationTitle,
                                icon)) {
    event->ignore();
    return;
  }
  // Workers end before their pages go; they still reach the window while they finish.
  for (auto it = pages_.rbegin(); it != pages_.rend(); ++it) (*it)->finishWork();
  app_.openHelpPage();
  event->accept();
  QCoreApplication::quit();
}

bool WizardWindow::eventFilter(QObject* watched, QEvent* event) {
  // Enter and Esc do nothing on a page: no page has a default or a cancel button.
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
    auto* widget = qobject_cast<QWidget*>(watched);
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Only widgets in this window are filtered, so dialogs in other windows keep Enter and Esc;
    // ShortcutOverride is swallowed too, so shortcuts on these keys never fire.
    if (widget && widget->window() == this &&
        (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape))
      return true;
  }
  return QWidget::eventFilter(watched, event);
}

CTalvixApp::CTalvixApp(Options options)
    : options_(std::move(options)), uiAnchor_(std::make_unique<QObject>()) {
  initWizardResources();
  // An injected prompter replaces the message boxes; either one is wrapped so that calls from
  // worker threads reach it through uiAnchor_.
  Prompter& inner = options_.prompter ? *options_.prompter : qtPrompter_;
  uiPrompter_ = std::make_unique<UiThreadPrompter>(inner, uiAnchor_.get());
  dialogs_ = options_.dialogs ? options_.dialogs : &qtDialogs_;
}

CTalvixApp::~CTalvixApp() {
  // The window is destroyed first, while the settings and prompters it uses are still in place.
  window_.reset();
}

bool CTalvixApp::start() {
  state.rootName = "ROOT";
  state.diskSectors = 0;
  lock_ = std::make_unique<SingleInstanceLock>(options_.lockPath);
  // The early message has no window to attach to; qtPrompter_.window is set only once the window
  // exists.
  if (!lock_->acquired()) {
    lock_.reset();
    prompter().inform("Another instance of application is already running",
                      Caption::applicationTitle, MessageIcon::information);
    return false;
  }
  window_ = std::make_unique<WizardWindow>(*this);
  state.driveFormatted = false;
  state.searchText.clear();
  qtPrompter_.window = window_.get();
  window_->push(new VhdInputDialog(*this));
  window_->show();
  return true;
}

std::unique_ptr<QSettings> CTalvixApp::settings() const {
  // With no path given, QSettings uses the application's default location; each call gives a new
  // object, which writes back when destroyed.
  if (options_.settingsPath.isEmpty()) return std::make_unique<QSettings>();
  return std::make_unique<QSettings>(options_.settingsPath, QSettings::IniFormat);
}

void CTalvixApp::openHelpPage() {
  if (options_.openHelp) {
    options_.openHelp();
    return;
  }
  QDesktopServices::openUrl(QUrl::fromLocalFile(helpPagePath()));
}

QString CTalvixApp::helpPagePath() {
  // Installed beside the program; in the build tree the copy the build put there.
  const QDir programDir(QCoreApplication::applicationDirPath());
  for (const QString& candidate : {programDir.filePath(QStringLiteral("help.html")),
                                   programDir.filePath(QStringLiteral("../share/talvix/help.html")),
                                   QStringLiteral(TALVIX_HELP_PAGE)}) {
    // The first candidate that exists wins; if none does, the built-in path is returned anyway.
    if (QFileInfo::exists(candidate)) return QFileInfo(candidate).absoluteFilePath();
  }
  return QStringLiteral(TALVIX_HELP_PAGE);
}

}  // namespace talvix::gui
