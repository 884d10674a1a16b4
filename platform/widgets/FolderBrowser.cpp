#include "platform/widgets/FolderBrowser.h"

#include "platform/mci/PathParts.h"
#include "platform/shell/Guarded.h"
#include "platform/widgets/Controls.h"

#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace platform {

namespace {

// ---------------------------------------------------------------- delegates

// Paints a glyph before each row (and, for the folder list, the row's depth
// as indentation) without storing an icon in every item: a folder of ten
// thousand files then costs one string per entry.
class GlyphDelegate : public RowDelegate {
public:
    static constexpr int KindRole = Qt::UserRole + 1;  // index into glyphs_
    static constexpr int DepthRole = Qt::UserRole + 2; // indentation steps
    static constexpr int GlyphSize = 16;
    // Each level of the chain is indented a little, up to a few levels, so
    // that a deep folder's own name keeps its room in a narrow list.
    static constexpr int Indent = 4;
    static constexpr int MaxIndentSteps = 2;

    GlyphDelegate(QList<QIcon> glyphs, QObject *parent)
        : RowDelegate(parent, 0, GlyphSize)
        , glyphs_(std::move(glyphs))
    {
    }

protected:
    int indentOf(const QModelIndex &index) const override
    {
        return std::min(index.data(DepthRole).toInt(), MaxIndentSteps) * Indent;
    }

    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        RowDelegate::initStyleOption(option, index);
        const int kind = index.data(KindRole).toInt();
        if (kind >= 0 && kind < glyphs_.size()) {
            option->features |= QStyleOptionViewItem::HasDecoration;
            option->icon = glyphs_.at(kind);
            option->decorationSize = QSize(GlyphSize, GlyphSize);
        }
    }

private:
    QList<QIcon> glyphs_;
};

enum FolderRowKind { OpenFolder = 0, CurrentFolder = 1, ClosedFolder = 2 };
constexpr int PathRole = Qt::UserRole;       // folder list: the row's folder, real bytes
constexpr int NativeRole = Qt::UserRole + 3; // file list: the real name, where the text differs

const QByteArray Root("/");

} // namespace

// ================================================================ drive box

DriveComboBox::DriveComboBox(QWidget *parent)
    : QComboBox(parent)
{
    setEditable(false);
    refreshDrives();
    showDriveOf(displayName(currentDirectory()));
    connect(this, &QComboBox::activated, this, &DriveComboBox::chooseDrive);
    connect(SystemMounts::instance(), &SystemMounts::changed, this, &DriveComboBox::refreshDrives);
}

void DriveComboBox::setDirList(DirectoryListBox *list)
{
    dirList_ = list;
    if (list)
        showDriveOf(list->Directory());
}

void DriveComboBox::refreshDrives()
{
    const QString shown = Drive();
    const QIcon glyph = builtinGlyph(this, QStyle::SP_DriveHDIcon);

    QSignalBlocker block(this);
    clear();
    for (const platform::Drive &d : SystemMounts::instance()->table().drives()) {
        QString text = d.mountPoint;
        if (!d.label.isEmpty())
            text += QStringLiteral(" [") + d.label + QLatin1Char(']');
        addItem(glyph, text, d.mountPoint);
    }
    if (!shown.isEmpty())
        showDriveOf(shown);
}

QString DriveComboBox::Drive() const
{
    return currentData().toString();
}

void DriveComboBox::showDriveOf(const QString &path)
{
    int best = -1;
    qsizetype bestLength = -1;
    for (int i = 0; i < count(); ++i) {
        const QString mp = itemData(i).toString();
        if (mp.size() > bestLength && isInside(path, mp)) {
            best = i;
            bestLength = mp.size();
        }
    }
    if (best >= 0 && best != currentIndex()) {
        QSignalBlocker block(this);
        setCurrentIndex(best);
    }
}

void DriveComboBox::showPopup()
{
    SystemMounts::instance()->refresh(); // re-lists the drives when they changed
    QComboBox::showPopup();
}

void DriveComboBox::chooseDrive(int index)
{
    // The box shows the folder list's drive until the drive's folder has
    // been read; a failure is shown in the error box, the box then showing
    // the drive just chosen and the folder list keeping its folder.
    if (!dirList_ || index < 0)
        return;
    const QString mountPoint = itemData(index).toString();
    showDriveOf(dirList_->Directory());
    dirList_->openFromEvent(QFile::encodeName(mountPoint), [this, mountPoint] { showDriveOf(mountPoint); });
}

// ================================================================ folder list

DirectoryListBox::DirectoryListBox(QWidget *parent)
    : QListWidget(parent)
{
    // Rows as wide as their own names (the first row, the drive's root, is
    // the shortest): a long name is elided within the list.
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    rows_ = new GlyphDelegate({builtinGlyph(this, QStyle::SP_DirOpenIcon), builtinGlyph(this, QStyle::SP_DirLinkIcon),
                               builtinGlyph(this, QStyle::SP_DirClosedIcon)},
                              this);
    setItemDelegate(rows_);
    // Start where the process is, its chain at once and its subfolders once
    // read (the folder may be on a share that does not answer); a folder
    // that cannot be listed still shows its chain.
    showRows(currentDirectory(), {});
    rereadLater();
    // A drive mounted on the chain changes where the chain starts; the
    // subfolders are the ones read last.
    connect(SystemMounts::instance(), &SystemMounts::changed, this, [this] { showRows(dir_, subdirs_); });
}

void DirectoryListBox::setIntegralHeight(bool on)
{
    integralHeight_ = on;
    fitWholeRows();
}

void DirectoryListBox::fitWholeRows()
{
    // Measured once the box shows with its own face: nothing to measure
    // with another one before.
    if (!integralHeight_ || !isVisible())
        return;
    // A height this box did not set itself is the room it was given.
    if (height() != fittedHeight_)
        givenHeight_ = height();
    const int frame = 2 * frameWidth();
    const int row = rows_->rowHeight(font());
    fittedHeight_ = std::max(1, (givenHeight_ - frame) / row) * row + frame;
    if (fittedHeight_ != height())
        resize(width(), fittedHeight_);
}

void DirectoryListBox::showEvent(QShowEvent *event)
{
    QListWidget::showEvent(event);
    fitWholeRows();
}

void DirectoryListBox::resizeEvent(QResizeEvent *event)
{
    QListWidget::resizeEvent(event);
    fitWholeRows();
}

void DirectoryListBox::changeEvent(QEvent *event)
{
    QListWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitWholeRows();
}

void DirectoryListBox::setFileList(FileListBox *list)
{
    fileList_ = list;
    if (list && list->nativeDirectory() != dir_) {
        list->showFiles(dir_, {});
        rereadLater();
    }
}

void DirectoryListBox::setDriveBox(DriveComboBox *box)
{
    driveBox_ = box;
    if (box)
        box->showDriveOf(Directory());
}

QString DirectoryListBox::Directory() const
{
    return displayName(dir_);
}

QByteArray DirectoryListBox::nativeDirectory() const
{
    return dir_;
}

void DirectoryListBox::setDirectory(const QString &dir)
{
    setNativeDirectory(QFile::encodeName(dir));
}

void DirectoryListBox::setNativeDirectory(const QByteArray &dir)
{
    // Everything that can fail happens before anything changes.
    FolderVisit visit = visitFolder(dir, dir_, fileList_ != nullptr);
    if (visit.same)
        return;
    if (!visit.err)
        visit.err = enterNow(visit);
    if (visit.err)
        throwSystemError(visit.err);
    move_.cancel(); // this move is the later one
    showVisit(visit);
}

void DirectoryListBox::moveTo(const QByteArray &dir, Failure failed)
{
    move_.cancel();
    FileJobSpec<FolderVisit> spec;
    spec.work = [dir = unshared(dir), shown = unshared(dir_), wantFiles = fileList_ != nullptr] {
        return visitFolder(dir, shown, wantFiles);
    };
    spec.done = [this, failed](FolderVisit visit) {
        if (visit.err)
            failed(visit.err);
        else if (!visit.same) {
            enterLater(visit);
            showVisit(visit);
        }
    };
    spec.timedOut = [failed] { failed(EIO); };
    move_ = runFileJob(this, std::move(spec));
}

void DirectoryListBox::rereadLater()
{
    FileJobSpec<FolderContent> spec;
    const QByteArray dir = dir_;
    const bool wantFiles = fileList_ != nullptr;
    spec.work = [dir = unshared(dir), wantFiles] {
        FolderContent content;
        readFolder(dir, wantFiles, content);
        return content;
    };
    spec.done = [this, dir, wantFiles](FolderContent content) {
        if (dir != dir_)
            return; // moved meanwhile: the move read its own folder
        showRows(dir, std::move(content.dirs));
        if (wantFiles && fileList_ && fileList_->nativeDirectory() == dir)
            fileList_->showFiles(dir, std::move(content.files));
    };
    reread_ = runFileJob(this, std::move(spec));
}

void DirectoryListBox::showVisit(FolderVisit &visit)
{
    showRows(visit.folder, std::move(visit.content.dirs));
    if (fileList_)
        fileList_->showFiles(visit.folder, std::move(visit.content.files));
    if (driveBox_)
        driveBox_->showDriveOf(Directory());
    emit Change();
}

void DirectoryListBox::showRows(const QByteArray &dir, QList<FolderName> subdirs)
{
    dir_ = dir;
    const QByteArray root = QFile::encodeName(SystemMounts::instance()->table().mountPointOf(displayName(dir)));

    // The chain: the drive's root, then one row per folder down to `dir`.
    QList<QByteArray> chainPaths{root};
    const QByteArray rest = dir.mid(root == Root ? 1 : root.size() + 1);
    QByteArray path = root;
    for (const QByteArray &part : rest.split('/')) {
        if (part.isEmpty())
            continue;
        path = joinPath(path, part);
        chainPaths.append(path);
    }

    sortIgnoringCase(subdirs);
    subdirs_ = subdirs;

    clear();
    const int depth = int(chainPaths.size());
    for (int i = 0; i < depth; ++i) {
        const QByteArray &p = chainPaths.at(i);
        auto *item = new QListWidgetItem(displayName(i == 0 ? p : p.mid(partsOf(p).nameStart())));
        item->setData(PathRole, p);
        item->setData(GlyphDelegate::KindRole, i == depth - 1 ? CurrentFolder : OpenFolder);
        item->setData(GlyphDelegate::DepthRole, i);
        addItem(item);
    }
    for (const FolderName &name : std::as_const(subdirs)) {
        auto *item = new QListWidgetItem(name.text);
        item->setData(PathRole, joinPath(dir, name.native));
        item->setData(GlyphDelegate::KindRole, ClosedFolder);
        item->setData(GlyphDelegate::DepthRole, depth);
        addItem(item);
    }
    setCurrentRow(depth - 1);
}

void DirectoryListBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    QListWidget::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    if (QListWidgetItem *item = itemAt(event->position().toPoint()))
        openFromEvent(item->data(PathRole).toByteArray());
}

void DirectoryListBox::openFromEvent(const QByteArray &dir, std::function<void()> beforeReport)
{
    moveTo(dir, [this, beforeReport = std::move(beforeReport)](int err) {
        if (beforeReport)
            beforeReport();
        if (report_)
            report_(err);
        else
            guarded([err] { throwSystemError(err); });
    });
}

void DirectoryListBox::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (QListWidgetItem *item = currentItem())
            openFromEvent(item->data(PathRole).toByteArray());
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

// ================================================================ file list

FileListBox::FileListBox(QWidget *parent)
    : QListWidget(parent)
{
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setCursor(Qt::CrossCursor);
    viewport()->setCursor(Qt::CrossCursor);
    setItemDelegate(new GlyphDelegate({builtinGlyph(this, QStyle::SP_FileIcon)}, this));
    keyClock_.start();
    setMask(mask_);
    // Where the process is, once read (it may be a share that does not
    // answer).
    const QByteArray dir = currentDirectory();
    showFiles(dir, {});
    FileJobSpec<FolderContent> spec;
    spec.work = [dir = unshared(dir)] {
        FolderContent content;
        readFolder(dir, true, content);
        return content;
    };
    spec.done = [this, dir](FolderContent content) {
        if (dir == dir_)
            showFiles(dir, std::move(content.files));
    };
    runFileJob(this, std::move(spec));
}

QString FileListBox::Mask() const
{
    return mask_;
}

void FileListBox::setMask(const QString &mask)
{
    mask_ = mask;
    filter_ = FileMask(mask);
    if (!dir_.isEmpty())
        showFiles(dir_, files_); // the files read last, filtered anew
}

QString FileListBox::Directory() const
{
    return displayName(dir_);
}

QByteArray FileListBox::nativeDirectory() const
{
    return dir_;
}

void FileListBox::setDirectory(const QString &dir)
{
    const QByteArray target = resolveFolder(QFile::encodeName(dir), dir_);
    if (target == dir_)
        return;
    FolderContent content;
    if (int err = readFolder(target, true, content))
        throwSystemError(err);
    showFiles(target, std::move(content.files));
}

void FileListBox::showFiles(const QByteArray &dir, QList<FolderName> files)
{
    dir_ = dir;
    files_ = std::move(files);
    const QList<FolderName> shown = listedFiles(files_, filter_);
    QStringList texts;
    texts.reserve(shown.size());
    for (const FolderName &name : std::as_const(shown))
        texts.append(name.text);
    clear();
    addItems(texts); // one model insertion; the delegate paints the glyph
    // Only a name whose text does not give its bytes back keeps them beside it.
    for (int i = 0; i < int(shown.size()); ++i)
        if (QFile::encodeName(shown.at(i).text) != shown.at(i).native)
            item(i)->setData(NativeRole, shown.at(i).native);
    prefix_.clear();
    haveLastKey_ = false;
}

QByteArray FileListBox::nativeName(int row) const
{
    const QVariant native = item(row)->data(NativeRole);
    return native.isValid() ? native.toByteArray() : QFile::encodeName(item(row)->text());
}

QString FileListBox::FileName() const
{
    const int row = selectedRow();
    if (row < 0)
        return {};
    const QString dir = Directory();
    const QString name = item(row)->text();
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

QByteArray FileListBox::nativeFileName() const
{
    const int row = selectedRow();
    return row < 0 ? QByteArray() : joinPath(dir_, nativeName(row));
}

QList<QByteArray> FileListBox::nativeFilePaths() const
{
    QList<QByteArray> out;
    out.reserve(count());
    for (int i = 0; i < count(); ++i)
        out.append(joinPath(dir_, nativeName(i)));
    return out;
}

QStringList FileListBox::names() const
{
    QStringList out;
    out.reserve(count());
    for (int i = 0; i < count(); ++i)
        out.append(item(i)->text());
    return out;
}

int FileListBox::selectedRow() const
{
    const QModelIndexList sel = selectionModel()->selectedIndexes();
    return sel.isEmpty() ? -1 : sel.first().row();
}

QItemSelectionModel::SelectionFlags FileListBox::selectionCommand(const QModelIndex &index, const QEvent *event) const
{
    // One entry is always chosen by a press: no Ctrl+click deselection, no
    // selection following a dragged mouse, no selection by other buttons.
    if (!index.isValid())
        return QItemSelectionModel::NoUpdate;
    if (event) {
        switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease: return QItemSelectionModel::NoUpdate;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (static_cast<const QMouseEvent *>(event)->button() != Qt::LeftButton)
                return QItemSelectionModel::NoUpdate;
            break;
        default: break;
        }
    }
    return QItemSelectionModel::ClearAndSelect;
}

void FileListBox::mousePressEvent(QMouseEvent *event)
{
    QListWidget::mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && index.row() == selectedRow())
        emit OnClick();
}

void FileListBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double-click is a click like the first.
    mousePressEvent(event);
}

void FileListBox::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End: {
        const int before = selectedRow();
        if (before < 0) {
            // Nothing chosen yet: the first key chooses an end of the list
            // rather than moving on from an unselected cursor row.
            if (count() > 0) {
                setCurrentRow(event->key() == Qt::Key_End ? count() - 1 : 0, QItemSelectionModel::ClearAndSelect);
                scrollToItem(currentItem());
                emit OnClick();
            }
            event->accept();
            return;
        }
        QListWidget::keyPressEvent(event);
        const int after = selectedRow();
        if (after >= 0 && after != before)
            emit OnClick();
        return;
    }
    default: break;
    }
    const QString text = event->text();
    const bool printable = !text.isEmpty()
        && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
    if (printable) {
        typeAhead(text);
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

void FileListBox::typeAhead(const QString &text)
{
    const qint64 now = nowMs();
    if (!haveLastKey_ || now - lastKeyMs_ >= 500)
        prefix_.clear();
    prefix_ += text;
    lastKeyMs_ = now;
    haveLastKey_ = true;
    for (int i = 0; i < count(); ++i) {
        if (item(i)->text().startsWith(prefix_, Qt::CaseInsensitive)) {
            setCurrentRow(i, QItemSelectionModel::ClearAndSelect);
            scrollToItem(item(i));
            emit OnClick();
            return;
        }
    }
}

} // namespace platform
