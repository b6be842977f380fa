#include "SoundPlayer.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>

TQtSoundPlayer::TQtSoundPlayer() = default;
TQtSoundPlayer::~TQtSoundPlayer() = default;

void TQtSoundPlayer::PlayAsync(const QString& file)
{
    if (file.isEmpty() || !QFileInfo(file).isFile())
        return;
    if (!player_) {
        // Made on first use: a terminal whose user set no sounds never opens the audio device.
        output_ = std::make_unique<QAudioOutput>();
        player_ = std::make_unique<QMediaPlayer>();
        player_->setAudioOutput(output_.get());
    }
    player_->stop();
    player_->setSource(QUrl::fromLocalFile(file));
    player_->play();
}
