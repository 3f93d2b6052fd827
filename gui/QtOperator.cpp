#include "gui/QtOperator.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>

#include <atomic>

namespace zantor::gui {
namespace {

std::atomic<bool> gTerminationRequested{false};

// The explicit length matters because a string_view need not end in a NUL.
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString Caption() {
  const QString name = QGuiApplication::applicationDisplayName();
  return name.isEmpty() ? QCoreApplication::applicationName() : name;
}

enum FileMode { kOpen, kSave, kFolder };

}  // namespace

// Labels and patterns alternate, and a label left without a pattern is dropped:
// "AVI|*.avi;*.avs|All" splits into three parts and gives "AVI (*.avi *.avs)". An empty filter
// gives an empty string.
QString QtFileFilter(std::string_view filter) {
  const QStringList parts = Q(filter).split(QLatin1Char('|'));
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    out << parts[i] + QStringLiteral(" (") + patterns + QStringLiteral(")");
  }
  return out.join(QStringLiteral(";;"));
}

bool TerminationRequested() { return gTerminationRequested; }
void ResetTerminationRequest() { gTerminationRequested = false; }

QtOperator::QtOperator(QWidget* dialogParent) : parent_(dialogParent) {}

QtOperator::~QtOperator() {
  // Override cursors form an application-wide stack, so one left behind would outlast this
  // operator.
  if (waitCursor_) QGuiApplication::restoreOverrideCursor();
}

void QtOperator::BindStatusPanels(std::vector<QLabel*> labels) {
  // The labels are held as QPointer, which turns null when a label is destroyed; SetStatusText
  // then skips that panel.
  panels_.assign(labels.begin(), labels.end());
}

int QtOperator::RunModal(QDialog& dialog) {
  // The zero timer fires from the event loop that exec starts, so the hook meets a running dialog.
  // Calling it directly would let it accept or reject before exec. With the dialog as context, a
  // pending call is dropped when the dialog is destroyed.
  if (hook_) QTimer::singleShot(0, &dialog, [this, &dialog] { hook_(dialog); });
  return dialog.exec();
}

void QtOperator::ShowMessage(std::string_view text) {
  QMessageBox box(QMessageBox::NoIcon, Caption(), Q(text), QMessageBox::Ok, parent_);
  box.setObjectName(QStringLiteral("MessageBox"));
  RunModal(box);
}

bool QtOperator::AskYesNo(platform::Ask ask, std::string_view text) { return AskYesNoTitled(ask, {}, text); }

bool QtOperator::AskYesNoTitled(platform::Ask, std::string_view title, std::string_view text) {
  QMessageBox box(QMessageBox::Question, title.empty() ? Caption() : Q(title), Q(text),
                  QMessageBox::Yes | QMessageBox::No, parent_);
  box.setObjectName(QStringLiteral("QuestionBox"));
  box.setDefaultButton(QMessageBox::No);
  return RunModal(box) == QMessageBox::Yes;
}

std::optional<std::string> QtOperator::AskText(platform::Ask, std::string_view caption, std::string_view prompt,
                                               std::string_view initial) {
  QInputDialog box(parent_);
  box.setObjectName(QStringLiteral("InputBox"));
  box.setInputMode(QInputDialog::TextInput);
  box.setWindowTitle(Q(caption));
  box.setLabelText(Q(prompt));
  box.setTextValue(Q(initial));
  if (RunModal(box) != QDialog::Accepted) return std::nullopt;
  return box.textValue().toStdString();
}

std::optional<std::filesystem::path> QtOperator::RunFileDialog(int mode, std::string_view filter,
                                                               const std::filesystem::path& start) {
  QFileDialog box(parent_);
  box.setObjectName(QStringLiteral("FileDialog"));
  // The platform's own dialog cannot be driven by tests or styled; Qt's is used everywhere.
  box.setOption(QFileDialog::DontUseNativeDialog);
  box.setDirectory(QString::fromStdString(start.string()));
  if (mode == kFolder) {
    box.setFileMode(QFileDialog::Directory);
    box.setOption(QFileDialog::ShowDirsOnly);
  } else {
    box.setNameFilter(QtFileFilter(filter));
    // Opening demands a file that exists; saving also takes a name not yet on disk.
    box.setFileMode(mode == kOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    box.setAcceptMode(mode == kOpen ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  }
  if (RunModal(box) != QDialog::Accepted || box.selectedFiles().isEmpty()) return std::nullopt;
  return std::filesystem::path(box.selectedFiles().front().toStdString());
}

std::optional<std::filesystem::path> QtOperator::ChooseOpenFile(platform::Ask, std::string_view filter,
                                                                const std::filesystem::path& start) {
  return RunFileDialog(kOpen, filter, start);
}

std::optional<std::filesystem::path> QtOperator::ChooseSaveFile(platform::Ask, std::string_view filter,
                                                                const std::filesystem::path& start) {
  return RunFileDialog(kSave, filter, start);
}

std::optional<std::filesystem::path> QtOperator::ChooseFolder(platform::Ask, const std::filesystem::path& start) {
  return RunFileDialog(kFolder, {}, start);
}

void QtOperator::SetStatusText(int panel, std::string_view text) {
  if (panel < 0 || static_cast<std::size_t>(panel) >= panels_.size() || !panels_[panel]) return;
  panels_[panel]->setText(Q(text));
}

void QtOperator::SetProgress(int position, int maximum) {
  if (!progress_) return;
  // A range of 0 .. 0 would make the bar a busy indicator; nothing to show is an empty bar.
  progress_->setRange(0, std::max(maximum, 1));
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // forbids. Position 120 of 100 shows 100; position 5 of 0 shows 0 in a range of 0 to 1.
  progress_->setValue(std::clamp(position, 0, std::max(maximum, 0)));
}

void QtOperator::SetTitle(std::string_view title) {
  title_ = Q(title);
  // With a sink set, the display name stays unchanged, and so does the caption of message boxes.
  if (titleSink_)
    titleSink_(title_);
  else
    QGuiApplication::setApplicationDisplayName(title_);
}

void QtOperator::SetWaitCursor(bool on) {
  // Keeps pushes and pops paired: two calls with true push one cursor, so a single false restores
  // the previous one.
  if (on == waitCursor_) return;
  waitCursor_ = on;
  if (on)
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QGuiApplication::restoreOverrideCursor();
}

// User input is handled too, so button handlers can run inside this call and change state under
// the caller.
void QtOperator::Pump() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void QtOperator::RequestTermination() {
  // Set before the exit call, which has no effect while no event loop is running.
  gTerminationRequested = true;
  // Ends every running event loop, the modal ones included; when none runs yet, the
  // start-up helper sees the flag and does not enter the main loop.
  QCoreApplication::exit(0);
}

}  // namespace zantor::gui
