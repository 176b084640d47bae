#pragma once
// The preview player's own state: the player, its output and the device watcher; the volume and
// device the output takes once it is made; the output devices the list shows; the request numbers
// and the file the window expects the player to hold; the name of the file now playing. The
// window's player controls read and change it only through these operations.
#include <QAudioDevice>
#include <QList>
#include <QMediaPlayer>
#include <QString>

#include <optional>

class QAudioOutput;
class QMediaDevices;
class QObject;

namespace korvane::mainwindow {

class PreviewPlayer {
public:
    // The device watcher is made now, a child of `owner`; the player and its output are made at
    // their first use (make), also children of `owner`: making them loads the media framework's
    // back end, a noticeable moment that need not delay the window.
    explicit PreviewPlayer(QObject& owner);
    PreviewPlayer(const PreviewPlayer&) = delete;
    PreviewPlayer& operator=(const PreviewPlayer&) = delete;

    // The player and its output, made now with the volume and device kept so far. Only when
    // none is made yet.
    QMediaPlayer* make();
    // The player, null until it is made.
    QMediaPlayer* existing() const { return player_; }
    QMediaDevices* devices() const { return devices_; }

    // The output's volume (0 to 1) and device: kept, and given to the output when it exists.
    void set_volume(float volume);
    void set_device(const QAudioDevice& device);
    // The output devices the device list shows, in its order.
    const QList<QAudioDevice>& outputs() const { return outputs_; }
    void set_outputs(QList<QAudioDevice> outputs) { outputs_ = std::move(outputs); }

    // The key of the file the player holds (empty without a source or a player), and its state
    // (a player not made yet has stopped).
    QString source_key() const;
    QMediaPlayer::PlaybackState state() const;
    // The file the window expects the player to hold; reports for another file change nothing.
    const QString& expected_source() const { return expected_source_; }
    // True when nothing is expected or the player holds the expected file.
    bool source_matches() const;

    // The number of the last play request (0 before the first), and the request that waits for
    // its media to load before it starts.
    int last_request() const { return last_request_; }
    const std::optional<int>& pending_request() const { return pending_request_; }
    // A new request for the file of `source_key`: numbered, expected and pending; its number.
    int begin_request(const QString& source_key);
    void clear_pending_request() { pending_request_.reset(); }

    // The full name of the file now playing (empty before the first).
    const QString& now_playing() const { return now_playing_; }
    void set_now_playing(const QString& name) { now_playing_ = name; }

private:
    // For the tests, through their one seam (tests/ui/mainwindow/window_access.hpp).
    friend struct WindowAccess;
    QAudioOutput* output() const { return output_; }
    void expect_source(const QString& key) { expected_source_ = key; }
    void set_pending_request(std::optional<int> request) { pending_request_ = request; }

    QObject& owner_;
    QMediaDevices* devices_ = nullptr;
    QAudioOutput* output_ = nullptr;
    QMediaPlayer* player_ = nullptr;
    float volume_ = 0.75F;
    QAudioDevice device_;
    QList<QAudioDevice> outputs_;
    int last_request_ = 0;
    std::optional<int> pending_request_;
    QString expected_source_;
    QString now_playing_;
};

}  // namespace korvane::mainwindow
