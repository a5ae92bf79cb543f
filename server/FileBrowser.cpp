/*
 * Ties a drive combo, a folder list and a sound file list together through setFolder, which
 * refreshes all three from one path. Activating a drive or folder calls it again with the path
 * kept for that entry. Path bytes travel in the items' user data, apart from the decoded labels,
 * so a name that shows differently still opens. Drive roots are gathered once during construction,
 * and combo index i must keep standing for driveRoots_[i].
 */
#include "server/FileBrowser.h"

#include "platform/DriveMap.h"
#include "server/DisplayText.h"

#include <QFile>
#include <QStorageInfo>

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <sys/stat.h>

namespace plenx::server {

namespace {

// A folder that already ends in a slash gets no second one: "/" and "a" give "/a".
std::string joinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

bool lessNoCase(const std::string& a, const std::string& b) {
    // tolower is undefined for negative char values, hence the casts to unsigned char for bytes
    // above 127.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) <
               std::tolower(static_cast<unsigned char>(y));
    });
}

bool isSoundName(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return name.find(".wav") != std::string::npos;
}

// The visible entries of folder that are folders (or else files), sorted.
std::vector<std::string> entries(const std::string& folder, bool folders) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened lists as empty, with no error passed on.
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat st {};
        // stat follows links, so a link to a folder counts as a folder and a dangling one is left
        // out. The dot test drops "." and ".." along with hidden names.
        if (name.front() == '.' || ::stat(joinPath(folder, name).c_str(), &st) != 0) {
            continue;
        }
        if (folders ? S_ISDIR(st.st_mode) : (S_ISREG(st.st_mode) && isSoundName(name))) {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), lessNoCase);
    return names;
}

std::string withoutTrailingSlash(std::string path) {
    // The size test keeps "/" itself from being emptied.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

bool isUnder(const std::string& path, const std::string& root) {
    // The added slash keeps "/mnt2/a" from counting as under "/mnt", while "/mnt/a" does.
    return root == "/" || path == root || path.rfind(root + "/", 0) == 0;
}

QListWidgetItem* folderItem(const QString& label, int depth, const std::string& path) {
    auto* item = new QListWidgetItem(QString(depth * 2, QLatin1Char(' ')) + label);
    item->setData(Qt::UserRole, QByteArray::fromStdString(path));
    return item;
}

} // namespace

FileBrowser::FileBrowser(QWidget* parent)
    : QObject(parent), drives_(new QComboBox(parent)), folders_(new QListWidget(parent)),
      files_(new QListWidget(parent)) {
    files_->setSelectionMode(QAbstractItemView::SingleSelection);
    findDrives();
    // activated fires on the user's choice only, so setCurrentIndex in setFolder does not lead
    // back here.
    connect(drives_, &QComboBox::activated, this,
            [this](int index) { setFolder(driveRoots_.at(static_cast<std::size_t>(index)).root); });
    connect(folders_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        setFolder(item->data(Qt::UserRole).toByteArray().toStdString());
    });
}

void FileBrowser::findDrives() {
    const std::string driveC = withoutTrailingSlash(driveCFolder());
    driveRoots_.push_back({QStringLiteral("c: ") + displayText(driveC), driveC});
    // Listing "/" beforehand gives driveOf a match for each absolute path, and the search below
    // then skips the same root among the mounted volumes.
    std::vector<std::string> roots{"/"};
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        const std::string root = QFile::encodeName(volume.rootPath()).toStdString();
        struct stat st {};
        if (volume.isValid() && volume.isReady() && ::stat(root.c_str(), &st) == 0 &&
            S_ISDIR(st.st_mode) && std::find(roots.begin(), roots.end(), root) == roots.end() &&
            root != driveC) {
            roots.push_back(root);
        }
    }
    for (const std::string& root : roots) {
        driveRoots_.push_back({displayText(root), root});
    }
    for (const Drive& drive : driveRoots_) {
        drives_->addItem(drive.label);
    }
}

// The drive whose root holds the folder most closely.
std::size_t FileBrowser::driveOf(const std::string& folder) const {
    std::size_t best = 0;
    std::size_t bestLength = 0;
    for (std::size_t i = 0; i < driveRoots_.size(); ++i) {
        const std::string& root = driveRoots_[i].root;
        // The longest matching root wins, and the later one on a tie: "/home/a" under roots "/"
        // and "/home" goes to "/home". With no match the result stays 0, drive C:.
        if (isUnder(folder, root) && root.size() >= bestLength) {
            best = i;
            bestLength = root.size();
        }
    }
    return best;
}

void FileBrowser::setFolder(const std::string& folder) {
    folder_ = withoutTrailingSlash(folder);
    const std::size_t drive = driveOf(folder_);
    drives_->setCurrentIndex(static_cast<int>(drive));

    // The folder's path from its drive's root, then the folders inside it.
    folders_->clear();
    const std::string& root = driveRoots_[drive].root;
    folders_->addItem(folderItem(displayText(root), 0, root));
    int depth = 0;
    // at is where the next path part starts, just past the root's slash: 1 for "/", 7 for
    // "/srv/c".
    std::size_t at = root == "/" ? 1 : root.size() + 1;
    while (at < folder_.size() + 1 && isUnder(folder_, root) && folder_ != root) {
        // For "/srv/c/a/b" under "/srv/c" the first pass adds "a" with path "/srv/c/a"; in the
        // second, find gives npos, min cuts it to the length 10, and "b" is the last part.
        const std::size_t end = std::min(folder_.find('/', at), folder_.size());
        folders_->addItem(
            folderItem(displayText(folder_.substr(at, end - at)), ++depth, folder_.substr(0, end)));
        at = end + 1;
    }
    // The last row at this point is the open folder itself, so it must be selected before its
    // subfolders are added below it.
    folders_->setCurrentRow(folders_->count() - 1);
    for (const std::string& name : entries(folder_, true)) {
        folders_->addItem(folderItem(displayText(name), depth + 1, joinPath(folder_, name)));
    }

    files_->clear();
    for (const std::string& name : entries(folder_, false)) {
        auto* item = new QListWidgetItem(displayText(name));
        item->setData(Qt::UserRole, QByteArray::fromStdString(name));
        files_->addItem(item);
    }
}

std::string FileBrowser::fileName() const {
    const QList<QListWidgetItem*> chosen = files_->selectedItems();
    if (chosen.isEmpty()) {
        return {};
    }
    return joinPath(folder_, chosen.front()->data(Qt::UserRole).toByteArray().toStdString());
}

} // namespace plenx::server
