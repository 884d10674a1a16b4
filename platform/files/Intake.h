#pragma once
// Names from outside the window (the command line, a later start handing its
// names over, files dropped from a file manager, the desktop's media controls)
// turned into play-list files, and the messages about the names refused. One
// rule for every way in: a name is a path (relative ones taken from a given
// folder) or a "file:" URI, a folder stands for its MP3 and MIDI files, and
// a file is taken alone or in a folder by the same rule (its extension, as
// the devices go by: .mp3, .mid, .midi, .rmi). Names are bytes from end to end: a file name
// need not be UTF-8.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "platform/files/FileJob.h"

#include <functional>
#include <optional>

namespace platform {

// Files to add to the play list: real paths in their order, and one message
// for each name that gave nothing (missing, neither MP3 nor MIDI, not on this
// machine). A look-up off the UI thread that stalled (a share that stopped
// answering) leaves the names it could not look up, as shown, in their
// order: they are reported (unansweredReport), never dropped silently.
struct FileList {
    QList<QByteArray> paths;
    QStringList messages;
    QStringList unanswered;
};

// The report of names not looked up because the file system did not answer:
// how many, and the first few of them.
QString unansweredReport(const QStringList &names);

// Relative names joined to `currentDir`, and "file:" URIs of this machine as
// their paths, so that another process (which has a current directory of its
// own) finds the same files. Anything else is passed on as it is, to be
// refused where the files are taken.
QList<QByteArray> absoluteNames(const QList<QByteArray> &names, const QByteArray &currentDir);

// The files the names stand for, in order: a file as itself (an MP3 or MIDI
// file by its extension), a folder as the MP3 and MIDI files directly in it,
// by the same rule, in the file list's order (hidden ones left out). Paths are
// the real folder followed by the name as the folder holds it. A name that
// is missing, that is neither MP3 nor MIDI, or a URI of another machine
// gives one message and nothing else; the others still count.
FileList filesFromNames(const QList<QByteArray> &names, const QByteArray &currentDir);
// The same for URLs (a drop, the desktop's "open").
FileList filesFromUrls(const QList<QUrl> &urls);

// The same off the UI thread, on a file job (FileJob.h): `done` gets the
// files on the owner's thread, unless the owner has gone by then. However
// slow each look-up is, the calls' files come in the order of the calls
// (all of an earlier call's before any of a later one's), so that what is
// handed over joins the list in the order it was sent. A look-up that goes
// without progress for twice the jobs' limit (a disk spinning up is no
// stall) ends there: the files of the names
// looked up until then come, the others as `unanswered`, and what the job
// finds later is dropped.
using FilesDone = std::function<void(FileList)>;
void filesFromNamesLater(QObject *owner, const QList<QByteArray> &names, const QByteArray &currentDir, FilesDone done);
void filesFromUrlsLater(QObject *owner, const QList<QUrl> &urls, FilesDone done);

// Whether such intakes are under way (being looked up, or waiting for an
// earlier one to be handed on): `busy(true)` as the first is asked for,
// `busy(false)` as the last is handed on, just before its files are (a box
// that reports on them already sees the work ended); a time-out ends one
// as well. One watcher at a time, told the state at once; an empty one
// unhooks it. UI thread.
void watchIntakes(std::function<void(bool busy)> busy);

// The path of a file on this machine that a URL names ("file:" with no host
// or "localhost"), as the file system's bytes: the URL's percent-encoded
// path decoded byte for byte, so that a name that is not UTF-8 survives.
// Nothing for any other URL.
std::optional<QByteArray> localPathOf(const QUrl &url);

// Text that runs left to right (a path, a file name) set apart inside a
// right-to-left sentence, so that it reads as written: "/home/a.mp3" is not
// turned into "home/a.mp3/" by the Arabic around it.
QString isolated(const QString &text);

} // namespace platform
