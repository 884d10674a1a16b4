#pragma once
// The three linked browsing controls of the window: drive box -> folder list
// -> file list. Drives are the mounted real file systems ("/" first, then by
// mount point). Every successful move of the folder list moves the file list
// to the same folder and makes it the process's current directory; a move
// that fails changes nothing and throws EInOutError with the system's text.
#include <QComboBox>
#include <QListWidget>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace platform {

class EInOutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error; // message is UTF-8, the system's text
};

class FileListBox;
class DirectoryListBox;

// One mounted file system as the drive box lists it.
struct Drive {
    QString mountPoint; // "/" or "/media/usb"
    QString label;      // file-system label, or empty
};

class DriveComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit DriveComboBox(QWidget *parent = nullptr);
    void setDirList(DirectoryListBox *list);
    // Re-reads the mounted file systems (from /proc/self/mountinfo).
    void refreshDrives();
    QString Drive() const; // mount point of the drive shown
    // Shows the drive holding `path` without moving the folder list.
    void showDriveOf(const QString &path);
    // Pure: the real file systems of a mountinfo text, "/" first then by
    // mount point. Exposed for tests.
    static QList<platform::Drive> parseMountInfo(const QString &mountinfo);
};

class DirectoryListBox : public QListWidget {
    Q_OBJECT
public:
    explicit DirectoryListBox(QWidget *parent = nullptr);
    void setFileList(FileListBox *list);
    void setDriveBox(DriveComboBox *box); // kept showing the drive of Directory
    QString Directory() const;            // absolute, no trailing "/" except for "/"
    // Moves to `dir` (relative names against the current directory). Same
    // folder: nothing happens. Missing or not enterable: throws EInOutError,
    // nothing changes.
    void setDirectory(const QString &dir);
    // Rows: the chain from the drive's root to the folder, then its visible
    // subfolders sorted ignoring case. Double-click or Enter opens a row.
signals:
    void Change();
};

class FileListBox : public QListWidget {
    Q_OBJECT
public:
    explicit FileListBox(QWidget *parent = nullptr);
    QString Mask() const;
    void setMask(const QString &mask); // "*.MID;*.MP3", patterns matched ignoring case
    QString Directory() const;
    void setDirectory(const QString &dir); // re-reads; raises no OnClick
    // Full path of the selected entry; empty when none is selected.
    QString FileName() const;
    // Bare names in list order (hidden files and folders never listed).
    QStringList names() const;
signals:
    // Raised by a click on an entry (the selected one included), by the arrow
    // and paging keys moving the selection, and by type-ahead finding a name
    // (characters less than 500 ms apart are gathered).
    void OnClick();
};

} // namespace platform
