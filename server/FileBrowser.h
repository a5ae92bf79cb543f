// The drive list, folder list and file list working as one browser for sound
// files (names matching "*.wav*" without regard to case). Paths are bytes.
#pragma once

#include <QComboBox>
#include <QListWidget>
#include <QObject>

#include <string>
#include <vector>

namespace plenx::server {

class FileBrowser final : public QObject {
    Q_OBJECT
public:
    // The three lists are made children of parent, for the caller to place.
    explicit FileBrowser(QWidget* parent);

    QComboBox* driveList() const { return drives_; }
    QListWidget* folderList() const { return folders_; }
    QListWidget* fileList() const { return files_; }

    // Shows folder and its sound files; the drive follows.
    void setFolder(const std::string& folder);
    const std::string& folder() const { return folder_; }
    // The selected file's full path, or empty text when none is selected.
    std::string fileName() const;

private:
    struct Drive {
        QString label;
        std::string root;
    };
    void findDrives();
    std::size_t driveOf(const std::string& folder) const;

    QComboBox* drives_;
    QListWidget* folders_;
    QListWidget* files_;
    std::vector<Drive> driveRoots_;
    std::string folder_;
};

} // namespace plenx::server
