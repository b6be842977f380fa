#pragma once
// The automation interface of the crypto library, CipherAuto.CipherAutoObject.
//
// libCipherAuto.so makes objects of it through its exported factory; programs load the
// library with cipherauto::CipherAutoLibrary (CipherAutoLoader.h). Texts are byte strings
// (packet text holds NUL bytes); user-visible texts are UTF-8. Expected failures are the
// negative return codes of cipherengine::RetCode; everything else (provider errors, file
// errors) is thrown as cipherauto::CipherError carrying the message.

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>

#define CIPHERAUTO_VISIBLE __attribute__((visibility("default")))

namespace cipherauto {

// Bumped whenever the layout of the interfaces below changes; the loader refuses a library
// built against another version.
inline constexpr int kInterfaceVersion = 1;

// An automation error: the text is the message to show.
class CIPHERAUTO_VISIBLE CipherError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The variant arguments of ExecCommand: empty, an integer or a text.
using AutoValue = std::variant<std::monostate, std::int64_t, std::string>;

// The text of a variant (integers in decimal, empty for no value).
inline std::string autoText(const AutoValue& v)
{
    if (const auto* s = std::get_if<std::string>(&v))
        return *s;
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return std::to_string(*i);
    return {};
}

// Key0 to Key9 of the sign-and-encrypt members.
using SignKeys = std::array<std::string, 10>;

// The event sink (ICipherAutoObjectEvents). Exceptions thrown by a handler are ignored.
class CIPHERAUTO_VISIBLE ICipherAutoObjectEvents {
public:
    virtual ~ICipherAutoObjectEvents() = default;
    // A default key has been set by InitDef; KeyID is its identifier.
    virtual void OnDefKeyChange(int KeyID) = 0;
};

class CIPHERAUTO_VISIBLE ICipherAutoObject {
public:
    virtual ~ICipherAutoObject() = default;

    // Built-in engine with an explicit key (mode must be 1, else -100 and Dest unchanged).
    virtual int Text2Crypt(const std::string& Source, const std::string& Key, std::string& Dest,
                           int Mode = 1) = 0;
    virtual int Crypt2Text(const std::string& Source, const std::string& Key, std::string& Dest,
                           int Mode = 1) = 0;
    // Built-in engine with the default key (asked for when there is none). Mode is not used.
    virtual int Text2CryptDef(const std::string& Source, std::string& Dest, int Mode = 1) = 0;
    virtual int Crypt2TextDef(const std::string& Source, std::string& Dest, int Mode = 1) = 0;
    // Sets the default key from Key (56 characters or more) or from a key file the user picks.
    virtual int InitDef(const std::string& Key, int& KeyID) = 0;
    // The set-up form, modal.
    virtual void ShowSetupForm() = 0;
    // Mode 1 = configured engine; 101, 102 built-in; 201, 202, 203 GOST provider.
    virtual int Text2CryptAndSign(const std::string& Source, std::string& Dest, int Mode = 1,
                                  const SignKeys& Keys = {}) = 0;
    virtual int CryptAndSign2Text(const std::string& Source, std::string& Dest, int Mode = 1,
                                  const SignKeys& Keys = {}) = 0;
    // Commands 0-4, 11-17, 20-27, 50-52; output parameters may be null when not wanted.
    virtual int ExecCommand(int CommandCode, const AutoValue& InParam1 = {},
                            const AutoValue& InParam2 = {}, const AutoValue& InParam3 = {},
                            AutoValue* OutParam1 = nullptr, AutoValue* OutParam2 = nullptr,
                            AutoValue* OutParam3 = nullptr) = 0;

    // The connection point: one sink at a time; nullptr disconnects. The sink must outlive
    // its connection.
    virtual void Advise(ICipherAutoObjectEvents* sink) = 0;
};

}  // namespace cipherauto

// Exports of libCipherAuto.so.
extern "C" {
// The interface version the library was built with (cipherauto::kInterfaceVersion).
typedef int (*CipherAuto_InterfaceVersionFn)();
// A new object, owned by the caller (delete it through the interface). On failure null, with
// the reason copied into errorText (NUL-terminated, cut to errorSize).
typedef cipherauto::ICipherAutoObject* (*CipherAuto_CreateObjectFn)(char* errorText,
                                                                    std::size_t errorSize);
// The set-up form, modal; needs a running QApplication.
typedef void (*ShowSetupFormFn)();
}
