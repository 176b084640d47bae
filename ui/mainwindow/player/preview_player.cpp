// The preview player's objects, requests and the file it is expected to hold.
#include "ui/mainwindow/player/preview_player.hpp"

#include <QAudioOutput>
#include <QMediaDevices>
#include <QUrl>

#include "ui/mainwindow/player/playback_rules.hpp"

namespace korvane::mainwindow {

namespace {

// Before the device watcher loads the media back end, which reads its element ranks once.
QMediaDevices* watch_devices(QObject& owner) {
    // The ranks are built from the value already in the environment, so a setting made outside the
    // program is passed in, not ignored.
    qputenv("GST_PLUGIN_FEATURE_RANK", media_element_ranks(qEnvironmentVariable("GST_PLUGIN_FEATURE_RANK")).toUtf8());
    return new QMediaDevices(&owner);
}

}  // namespace

PreviewPlayer::PreviewPlayer(QObject& owner) : owner_(owner), devices_(watch_devices(owner)) {}

QMediaPlayer* PreviewPlayer::make() {
    // Later calls return the same player, so the owner never gathers a second player and output.
    if (player_) return player_;
    output_ = new QAudioOutput(&owner_);
    output_->setVolume(volume_);
    output_->setDevice(device_);
    player_ = new QMediaPlayer(&owner_);
    player_->setAudioOutput(output_);
    return player_;
}

void PreviewPlayer::set_volume(float volume) {
    volume_ = volume;
    // The value is kept even without an output: 0.5 set before the first playback reaches the
    // output in make().
    if (output_) output_->setVolume(volume_);
}

void PreviewPlayer::set_device(const QAudioDevice& device) {
    device_ = device;
    if (output_) output_->setDevice(device);
}

QString PreviewPlayer::source_key() const {
    if (!player_) return {};
    const QUrl source = player_->source();
    if (source.isEmpty() || !source.isValid()) return {};
    // A local file is keyed by its plain path rather than its file URL, to compare equal with keys
    // made from paths.
    return media_path_key(source.isLocalFile() ? source.toLocalFile() : source.toString());
}

QMediaPlayer::PlaybackState PreviewPlayer::state() const {
    return player_ ? player_->playbackState() : QMediaPlayer::StoppedState;
}

// Without a player the key is empty, so a non-empty expectation does not match.
bool PreviewPlayer::source_matches() const { return expected_source_.isEmpty() || source_key() == expected_source_; }

int PreviewPlayer::begin_request(const QString& source_key) {
    expected_source_ = source_key;
    // Counting up first gives the first request 1, leaving 0 to mean none yet; a request still
    // pending is replaced.
    pending_request_ = ++last_request_;
    return last_request_;
}

}  // namespace korvane::mainwindow
