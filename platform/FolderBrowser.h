#pragma once
// The three linked browsing controls of the window: drive box -> folder list
// -> file list. Drives are the mounted real file systems ("/" first, then by
// mount point). Every successful move of the folder list moves the file list
// to the same folder and makes it the process's current directory; a move
// that fails changes nothing and throws EInOutError with the system's text.
#include <QComboBox>
#include <QElapsedTimer>
#include <QList>
#include <QListWidget>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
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

protected:
    void showPopup() override; // drives come and go: re-read before showing

private:
    void chooseDrive(int index);

    DirectoryListBox *m_dirList = nullptr;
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
    // The same on the user's behalf (drive chosen, row opened): a failure
    // is shown in the error box right away instead of unwinding through
    // Qt's event delivery.
    void openFromEvent(const QString &dir);
    // Rows: the chain from the drive's root to the folder, then its visible
    // subfolders sorted ignoring case. Double-click or Enter opens a row.
signals:
    void Change();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showRows(const QString &dir, const QStringList &subdirs);

    QString m_dir;
    FileListBox *m_fileList = nullptr;
    DriveComboBox *m_driveBox = nullptr;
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

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event) const override;

public:
    void keyboardSearch(const QString &) override {} // our own type-ahead instead

private:
    friend class DirectoryListBox;   // hands over a folder it has read already
    friend struct FileListBoxTester; // tests drive the type-ahead clock

    // Shows `files` (all visible regular files of `dir`) filtered by the mask.
    void showFiles(const QString &dir, const QStringList &files);
    void typeAhead(const QString &text);
    int selectedRow() const;
    qint64 nowMs() const { return m_clock ? m_clock() : m_keyClock.elapsed(); }

    QString m_dir;
    QString m_mask = QStringLiteral("*.*");
    QList<QRegularExpression> m_patterns;

    QElapsedTimer m_keyClock;
    std::function<qint64()> m_clock; // replaces m_keyClock in tests
    qint64 m_lastKeyMs = 0;
    bool m_haveLastKey = false;
    QString m_prefix;
};

} // namespace platform
