#pragma once
// The set-up form's "copy the keys from the medium to the hard disk" flow, without widgets:
// questions and messages go through ICipherPrompts.

#include "cipherauto/CipherPrompts.h"

#include <QString>

namespace cipherauto {

struct KeyCopyRequest {
    QString keyPath;            // destination base folder (the form's key path)
    QString selfSignKeyId;      // own signature key number (12 characters)
    QString abonentSignKeyId;   // correspondent's signature key number (12 characters)
    QString abonentCryptKeyId;  // correspondent's encryption key number (10 characters)
    QString mediumPath;         // where the removable medium is mounted
};

// The copy button is usable only when the key path is not on the removable medium and both
// signature key numbers have exactly 12 characters.
bool canCopyKeys(const QString& keyPath, const QString& selfSignKeyId,
                 const QString& abonentSignKeyId);

// Runs the whole flow: confirm, create the two folders, copy the secret keys (every file of
// <medium>/HD1/) into the own folder, copy the correspondent's .LFX and .PUB files into the
// correspondent's folder, and report "Выполнено!". Returns true when it ran to the end;
// errors are shown as "Ошибка! " + text and end the flow.
bool copyKeys(ICipherPrompts& prompts, const KeyCopyRequest& request);

}  // namespace cipherauto
