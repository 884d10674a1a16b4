// Filling the play list from the folder browser, and the browser's move to
// the default recitation folder at start.
#include "app/PlayAudio.h"
#include "playlist/PlaylistEntry.h"

#include <QCoreApplication>
#include <QDir>

void TFormReadAudio::FileListBox1Click(QObject *)
{
    const QString path = FileListBox1->FileName();
    // A click event without a selected entry (type-ahead in an empty list)
    // adds nothing: an empty entry could never be played.
    if (path.isEmpty())
        return;
    playlist::appendEntry(ListBox1, path);
    Button2->setEnabled(true);
    N1->setEnabled(false);
}

void TFormReadAudio::Button1Click(QObject *)
{
    const QStringList names = FileListBox1->names();
    // The browser keeps the current directory on the file list's folder;
    // every name is expanded against it.
    QString folder = QDir::currentPath();
    if (!folder.endsWith(u'/'))
        folder += u'/';
    ListBox1->setUpdatesEnabled(false);
    for (const QString &name : names)
        playlist::appendEntry(ListBox1, folder + name);
    ListBox1->setUpdatesEnabled(true);
    Button2->setEnabled(true);
    N1->setEnabled(false);
}

QString TFormReadAudio::DefaultFolder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Data/Audio/Coran/03_Pelor_Durmalo_Par_Sora");
}

void TFormReadAudio::OpenDefaultFolder()
{
    try {
        DirectoryListBox1->setDirectory(DefaultFolder());
    } catch (const std::exception &) {
        services_.dialogs.showMessage(QStringLiteral("المجلد غير موجود"), app() ? app()->Title() : QString());
    }
}
