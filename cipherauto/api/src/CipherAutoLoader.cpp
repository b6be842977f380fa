/*
 * Opens libCipherAuto.so, by default from the running program's folder, checks that it has its
 * three exports and the expected interface version, and keeps the factory and set-up form
 * functions. load must succeed before createObject or showSetupForm do anything. Once stored, the
 * handle is never closed, and error_ holds the message of the last failure.
 */
#include "cipherauto/CipherAutoLoader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace cipherauto {

std::string CipherAutoLibrary::programFolder()
{
    std::vector<char> buf(PATH_MAX + 1);
    // readlink does not NUL-terminate, so the length n is used and one byte of the buffer stays
    // spare; a failed or empty read falls back to ".".
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0)
        return ".";
    std::string exe(buf.data(), static_cast<std::size_t>(n));
    // Cuts at the last slash, so "/opt/app/bin/prog" gives "/opt/app/bin"; a name without a slash
    // gives ".".
    const auto slash = exe.rfind('/');
    return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

bool CipherAutoLibrary::load(const std::string& folder)
{
    if (isLoaded())
        return true;
    error_.clear();
    std::string dir = folder.empty() ? programFolder() : folder;
    // Strips trailing slashes but keeps a lone "/", so "/opt/lib/" and "/opt/lib" both give
    // "/opt/lib/libCipherAuto.so".
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    path_ = dir + '/' + kLibraryFileName;

    // RTLD_NOW resolves every symbol while opening, so a missing dependency fails here rather than
    // at the first call; RTLD_LOCAL keeps the library's symbols out of the global namespace.
    void* handle = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        error_ = "Cannot load " + path_ + ": " + (why ? why : "unknown error");
        return false;
    }
    auto version = reinterpret_cast<CipherAuto_InterfaceVersionFn>(
        ::dlsym(handle, "CipherAuto_InterfaceVersion"));
    auto create = reinterpret_cast<CipherAuto_CreateObjectFn>(
        ::dlsym(handle, "CipherAuto_CreateObject"));
    auto show = reinterpret_cast<ShowSetupFormFn>(::dlsym(handle, "ShowSetupForm"));
    // The message names the first missing export, checked in the order version, factory, form, and
    // the handle is closed so nothing is kept.
    if (!version || !create || !show) {
        error_ = path_ + " is not the crypto library: entry point "
                 + (!version ? "CipherAuto_InterfaceVersion" : !create ? "CipherAuto_CreateObject"
                                                                       : "ShowSetupForm")
                 + " not found";
        ::dlclose(handle);
        return false;
    }
    if (version() != kInterfaceVersion) {
        error_ = path_ + " implements interface version " + std::to_string(version())
                 + ", this program needs " + std::to_string(kInterfaceVersion);
        ::dlclose(handle);
        return false;
    }
    // Fields are set only after every check passes, so isLoaded stays false on each failure path
    // and a later load tries again.
    handle_ = handle;
    create_ = create;
    showSetupForm_ = show;
    return true;
}

std::unique_ptr<ICipherAutoObject> CipherAutoLibrary::createObject()
{
    if (!isLoaded()) {
        if (error_.empty())
            error_ = "The crypto library is not loaded";
        return nullptr;
    }
    // Zero-filled so that a library writing nothing leaves text[0] at 0 and the generic message is
    // used.
    char text[512] = {};
    std::unique_ptr<ICipherAutoObject> object(create_(text, sizeof text));
    if (!object)
        error_ = text[0] ? text : "The crypto library could not create its object";
    return object;
}

bool CipherAutoLibrary::showSetupForm()
{
    if (!isLoaded())
        return false;
    showSetupForm_();
    return true;
}

}  // namespace cipherauto
