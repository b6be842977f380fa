#pragma once
// Command numbers of the crypto library's ExecCommand, shared by the library and the connection
// manager that drives it. InParam1 to InParam3 and OutParam1 are the command's arguments.

namespace protocol::crypto {

inline constexpr int kStart = 0;                 // re-read the settings, set the key up (InParam1: a key)
inline constexpr int kLoadProvider = 1;          // InParam1 key path, InParam2 key device
inline constexpr int kFinish = 2;                // at the end of the program
inline constexpr int kUnloadProvider = 3;
inline constexpr int kDescribe = 4;              // OutParam1: the lines of the greeting
inline constexpr int kSetDefaultKey = 11;        // InParam1: the key text (empty clears it)
inline constexpr int kSetSelfSignKeyId = 12;
inline constexpr int kSetSelfCryptKeyId = 13;
inline constexpr int kSetAbonentSignKeyId = 14;
inline constexpr int kSetAbonentCryptKeyId = 15;
inline constexpr int kSetAbonentSignKey = 16;
inline constexpr int kSetAbonentCryptKey = 17;
inline constexpr int kGetCryptoSystem = 20;
inline constexpr int kGetKeyId = 21;
inline constexpr int kGetSelfSignKeyId = 22;
inline constexpr int kGetSelfCryptKeyId = 23;
inline constexpr int kGetAbonentSignKeyId = 24;
inline constexpr int kGetAbonentCryptKeyId = 25;
inline constexpr int kGetAbonentSignKey = 26;
inline constexpr int kGetAbonentCryptKey = 27;
inline constexpr int kCheckKeysLoaded = 50;      // InParam1 signature key, InParam2 encryption key
inline constexpr int kLoadKeys = 51;
inline constexpr int kResetKey = 52;             // InParam1: the key number

// Return codes a caller acts on (the full list is the engine's RetCode).
inline constexpr int kResultOk = 0;
inline constexpr int kResultNoDefaultKey = -5;   // no default key could be obtained

}  // namespace protocol::crypto
