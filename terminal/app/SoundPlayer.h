#pragma once
// Sounds of the terminal's events (an order executed), played without waiting for them.

#include <QObject>

#include <memory>

#include "termdata/ChangeDispatch.h"

class QAudioOutput;
class QMediaPlayer;

class TQtSoundPlayer : public termdata::ISoundPlayer {
public:
    TQtSoundPlayer();
    ~TQtSoundPlayer() override;
    // Plays the file when it exists; a missing or empty name plays nothing.
    void PlayAsync(const QString& file) override;

private:
    std::unique_ptr<QAudioOutput> output_;
    std::unique_ptr<QMediaPlayer> player_;
};
