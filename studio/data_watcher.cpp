/*
 * Waits for file events under a folder to go quiet, then compares the tree with a stored snapshot
 * and hands the differing paths to a handler. Events only restart the timer; the names they carry
 * are ignored, since the comparison finds what changed. The snapshot in Impl is the shared state:
 * Start takes it, Acknowledge edits single entries, and each settled burst replaces it. Stop drops
 * watcher, snapshot and handler, and a null watcher marks the object as idle.
 */
#include "studio/data_watcher.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <filesystem>

#include "runtime/data_reload.h"

namespace qvn::studio {

struct DataWatcher::Impl {
    std::string directory;
    DataSnapshot base;
    std::unique_ptr<QFileSystemWatcher> watcher;
    QTimer settle;
};

DataWatcher::DataWatcher() : impl_(std::make_unique<Impl>()) {
    impl_->settle.setSingleShot(true);
    impl_->settle.setInterval(kSettleMs);
    QObject::connect(&impl_->settle, &QTimer::timeout, [this] { OnSettled(); });
}

DataWatcher::~DataWatcher() {
    Stop();
}

void DataWatcher::Start(const std::string& data_directory, ChangeHandler handler) {
    Stop();
    impl_->directory = data_directory;
    handler_ = std::move(handler);
    impl_->watcher = std::make_unique<QFileSystemWatcher>();
    QObject::connect(impl_->watcher.get(), &QFileSystemWatcher::directoryChanged,
                     [this](const QString&) { OnEvent(); });
    QObject::connect(impl_->watcher.get(), &QFileSystemWatcher::fileChanged,
                     [this](const QString&) { OnEvent(); });
    // The watches go in before the snapshot. In the other order, a change between the two would
    // raise no event and wait unseen for the next one.
    WatchTree();
    impl_->base = SnapshotDataTree(impl_->directory);
}

void DataWatcher::Stop() {
    impl_->settle.stop();
    impl_->watcher.reset();
    impl_->base.clear();
    impl_->directory.clear();
    handler_ = nullptr;
}

bool DataWatcher::IsWatching() const {
    return impl_->watcher != nullptr;
}

void DataWatcher::Acknowledge(const std::string& path) {
    if (!IsWatching()) return;
    const std::string relative =
        std::filesystem::path(path).lexically_relative(impl_->directory).generic_string();
    // With /demo/data watched, /demo/data/a/b.tga gives a/b.tga, while /demo/b.tga gives ../b.tga,
    // which lies outside and is ignored.
    if (relative.empty() || relative.rfind("..", 0) == 0) return;
    const DataSnapshot now = SnapshotDataTree(impl_->directory);
    const auto stamp = now.find(relative);
    if (stamp == now.end())
        impl_->base.erase(relative);
    else
        impl_->base[relative] = stamp->second;
}

void DataWatcher::OnEvent() {
    impl_->settle.start();
}

void DataWatcher::OnSettled() {
    if (!IsWatching()) return;
    // A file replaced by a rename is a new file to the watcher, and new folders need a watch.
    WatchTree();
    DataSnapshot now = SnapshotDataTree(impl_->directory);
    const std::vector<std::string> changed = ChangedFiles(impl_->base, now);
    // The new base is in place before the handler runs, so an Acknowledge or Start from inside it
    // works on current data.
    impl_->base = std::move(now);
    if (changed.empty() || !handler_) return;
    ++reports_;
    // The handler may Stop or restart the watch; it gets its own copy of the list.
    const ChangeHandler handler = handler_;
    handler(changed);
}

void DataWatcher::WatchTree() {
    namespace fs = std::filesystem;
    // The iterator yields only what lies below the root, so the root is listed by hand.
    QStringList paths{QString::fromStdString(impl_->directory)};
    std::error_code error;
    fs::recursive_directory_iterator it(impl_->directory,
                                        fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // A separate error code keeps one unreadable entry from ending the whole walk.
        std::error_code entry_error;
        if (it->is_directory(entry_error) || it->is_regular_file(entry_error))
            paths.push_back(QString::fromStdString(it->path().string()));
    }
    const QStringList watched = impl_->watcher->files() + impl_->watcher->directories();
    QStringList fresh;
    for (const QString& path : paths)
        if (!watched.contains(path)) fresh.push_back(path);
    if (!fresh.isEmpty()) impl_->watcher->addPaths(fresh);
}

}  // namespace qvn::studio
