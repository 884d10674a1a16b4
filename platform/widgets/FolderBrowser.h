#pragma once
// The three linked browsing controls of the window: drive box -> folder list
// -> file list. Drives are the mounted real file systems (MountTable.h);
// folders are read by FolderReading.h, names kept as the file system's real
// bytes. Every successful move of the folder list moves the file list to the
// same folder and makes it the process's current directory; a move that
// fails changes nothing and throws EInOutError with the system's text.
//
// Moves on the user's or the program's behalf read the folder on a file job
// (FileJob.h), so a stalled share never stalls the window: the drive box,
// the folder list and the file list change together once the folder has
// been read, and until then everything shows the folder before. The
// process's current directory is changed at that moment too, on a thread
// kept for it (entering a folder on a FUSE share asks the share), so it
// follows a moment later. A folder not read within the limit fails with the
// system's input/output error. Built, the controls show the current
// directory's chain at once and its content once read.
#include "platform/files/FileJob.h"
#include "platform/files/FolderReading.h"
#include "platform/files/MountTable.h"

#include <QByteArray>
#include <QComboBox>
#include <QElapsedTimer>
#include <QList>
#include <QListWidget>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace platform {

class FileListBox;
class DirectoryListBox;

class DriveComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit DriveComboBox(QWidget *parent = nullptr);
    void setDirList(DirectoryListBox *list);
    // Lists the drives of the shared mount table again.
    void refreshDrives();
    QString Drive() const; // mount point of the drive shown
    // Shows the drive holding `path` without moving the folder list.
    void showDriveOf(const QString &path);

protected:
    void showPopup() override; // drives come and go: re-read before showing

private:
    void chooseDrive(int index);

    DirectoryListBox *dirList_ = nullptr;
};

class RowDelegate;

class DirectoryListBox : public QListWidget {
    Q_OBJECT
    // Whole rows only: the box's height shrinks to the largest whole number
    // of rows that fits in the height it is given, with its border.
    Q_PROPERTY(bool integralHeight READ integralHeight WRITE setIntegralHeight)
public:
    explicit DirectoryListBox(QWidget *parent = nullptr);
    void setFileList(FileListBox *list);
    void setDriveBox(DriveComboBox *box); // kept showing the drive of Directory
    bool integralHeight() const { return integralHeight_; }
    void setIntegralHeight(bool on);
    QString Directory() const;          // absolute, no trailing "/" except for "/"
    QByteArray nativeDirectory() const; // the same as the file system's bytes
    // Moves to `dir` (relative names against the folder shown) on this
    // thread, waiting for the file system. Same folder: nothing happens.
    // Missing or not enterable: throws EInOutError, nothing changes.
    void setDirectory(const QString &dir);
    void setNativeDirectory(const QByteArray &dir);
    // The same off the UI thread: the move shows once the folder has been
    // read; `failed` gets the errno of a failure (EIO for a folder not read
    // within the limit), on the UI thread, with nothing changed. A later
    // move replaces one still pending.
    using Failure = std::function<void(int err)>;
    void moveTo(const QByteArray &dir, Failure failed);
    bool moving() const { return move_.pending(); }
    // The same on the user's behalf (drive chosen, row opened): a failure
    // is shown in the error box, or given to the report set below.
    // `beforeReport` runs first on a failure.
    void openFromEvent(const QByteArray &dir, std::function<void()> beforeReport = {});
    void setFailureReport(Failure report) { report_ = std::move(report); }
    // Rows: the chain from the drive's root to the folder, then its visible
    // subfolders sorted ignoring case. Double-click or Enter opens a row.
signals:
    void Change();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void showRows(const QByteArray &dir, QList<FolderName> subdirs);
    void showVisit(FolderVisit &visit);
    // Reads the folder shown again off the UI thread and shows it when read.
    void rereadLater();
    void fitWholeRows();

    QByteArray dir_;
    QList<FolderName> subdirs_; // as shown, for a new chain after a mount
    FileJob move_;
    FileJob reread_;
    Failure report_;
    RowDelegate *rows_ = nullptr;
    bool integralHeight_ = false;
    int givenHeight_ = 0;
    int fittedHeight_ = -1;
    FileListBox *fileList_ = nullptr;
    DriveComboBox *driveBox_ = nullptr;
};

class FileListBox : public QListWidget {
    Q_OBJECT
public:
    explicit FileListBox(QWidget *parent = nullptr);
    QString Mask() const;
    // "*.MID;*.MP3", patterns matched ignoring case, against the files read
    // last.
    void setMask(const QString &mask);
    QString Directory() const;
    QByteArray nativeDirectory() const;
    void setDirectory(const QString &dir); // re-reads; raises no OnClick
    // Full path of the selected entry as text; empty when none is selected.
    QString FileName() const;
    // The same as the file system's bytes.
    QByteArray nativeFileName() const;
    // Full paths of every entry in list order, as the file system's bytes,
    // from the list's own folder.
    QList<QByteArray> nativeFilePaths() const;
    // Shown names in list order (hidden files and folders never listed).
    QStringList names() const;
signals:
    // Raised by a click on an entry (the selected one included), by the arrow
    // and paging keys moving the selection, and by type-ahead finding a name
    // (characters less than 500 ms apart are gathered).
    void OnClick();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index, const QEvent *event) const override;

public:
    void keyboardSearch(const QString &) override {} // our own type-ahead instead

private:
    friend class DirectoryListBox;   // hands over a folder it has read already
    friend struct FileListBoxTester; // tests drive the type-ahead clock

    // Shows `files` (all visible regular files of `dir`) filtered by the mask.
    void showFiles(const QByteArray &dir, QList<FolderName> files);
    void typeAhead(const QString &text);
    int selectedRow() const;
    QByteArray nativeName(int row) const;
    qint64 nowMs() const { return clock_ ? clock_() : keyClock_.elapsed(); }

    QByteArray dir_;
    QList<FolderName> files_; // every visible file of dir_, before the mask
    QString mask_ = QStringLiteral("*.*");
    FileMask filter_; // the mask, ready to match

    QElapsedTimer keyClock_;
    std::function<qint64()> clock_; // replaces keyClock_ in tests
    qint64 lastKeyMs_ = 0;
    bool haveLastKey_ = false;
    QString prefix_;
};

} // namespace platform
