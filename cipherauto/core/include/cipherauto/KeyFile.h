#pragma once
// The key-file loop: asks for a key file until one gives a key or the user cancels.

#include "cipherauto/CipherPrompts.h"

#include <QString>

#include <string>

namespace cipherauto {

// Key files are at least 56 and less than 256 bytes long.
inline constexpr qint64 kKeyFileMinSize = 56;
inline constexpr qint64 kKeyFileMaxSize = 255;

// Reads the key from one file: its first 56 bytes. An empty result means success; otherwise
// the message to show (cannot open, wrong format, cannot read).
QString readKeyFile(const QString& fileName, std::string& key);

// Asks for key files through `prompts`, starting at NATIVE KEY_PATH of the settings file,
// until one gives a key (true; `key` holds its 56 bytes and KEY_PATH is set to the file) or
// the user cancels (false).
bool askForKeyFile(ICipherPrompts& prompts, const QString& settingsPath, std::string& key);

}  // namespace cipherauto
