#pragma once
// Loads libCipherAuto.so at run time and makes CipherAuto.CipherAutoObject objects.
//
//     cipherauto::CipherAutoLibrary lib;
//     if (!lib.load()) fail(lib.errorString());
//     std::unique_ptr<cipherauto::ICipherAutoObject> crypto = lib.createObject();
//
// The library stays loaded for the rest of the process once loaded (objects and the set-up
// form's widgets live in it), like an in-process server that is never asked to unload.

#include "cipherauto/ICipherAutoObject.h"

#include <memory>
#include <string>

namespace cipherauto {

// File name of the library.
inline constexpr const char* kLibraryFileName = "libCipherAuto.so";

class CipherAutoLibrary {
public:
    // Loads `folder`/libCipherAuto.so; an empty folder means the folder of the running
    // program. False with errorString() set when the file is missing, is not the library or
    // was built for another interface version. Loading twice is harmless.
    bool load(const std::string& folder = {});
    bool isLoaded() const { return create_ != nullptr; }

    // A new object; null with errorString() set when the library is not loaded or the
    // object cannot be made.
    std::unique_ptr<ICipherAutoObject> createObject();

    // The exported ShowSetupForm; false when not loaded.
    bool showSetupForm();

    const std::string& errorString() const { return error_; }
    const std::string& path() const { return path_; }

    // The folder of the running program (no trailing slash).
    static std::string programFolder();

private:
    void* handle_ = nullptr;
    CipherAuto_CreateObjectFn create_ = nullptr;
    ShowSetupFormFn showSetupForm_ = nullptr;
    std::string error_;
    std::string path_;
};

}  // namespace cipherauto
