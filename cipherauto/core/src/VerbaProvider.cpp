/*
 * Wraps the Verba cryptographic library, loaded at run time with dlopen, and maps its numeric
 * statuses to Russian messages. load resolves the needed entry points, then runs InitRndm,
 * SignInit and CryptoInit. Every other provider method first calls requireLoaded and turns a
 * nonzero status into CipherError through check. unload calls the Done functions only after a
 * complete load and closes the library; the destructor calls it. The free functions at the end
 * build Verba key file names from key ids and read key files whole.
 */
#include "cipherauto/VerbaProvider.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

namespace cipherauto {

// load refuses a library that lacks any of these names, although only some of them are bound to
// function pointers.
const char* const kVerbaEntryPoints[30] = {
    "SignInit",        "SignDone",           "SignLogIn",         "SignLogOut",
    "CryptoInit",      "CryptoDone",         "InitRndm",          "InitKey",
    "ResetKey",        "SignFile",           "check_file_sign_ex", "GetFileSignInfo",
    "SignMem",         "check_mem_sign",     "SignMemSeparate",   "SignMemSeparateEx",
    "CheckMemSeparate", "CheckMemSeparateEx", "GetMemSignInfo",   "EnCryptMem",
    "DeCryptMem",      "EnCryptMemEx",       "DeCryptMemEx",      "EnCryptFileEx",
    "DeCryptFileEx",   "Version",            "FreeMemory",        "GetCurrID",
    "GetDrvInfo",      "GetDrvInfoEx"};

namespace {

// ---- Status table --------------------------------------------------------------------------

std::vector<std::pair<int, std::string>> buildStatusTable()
{
    // Entries are searched in order and the first match wins. So 201 and 251, added once with
    // their own text and again by the key-system loop, resolve to the earlier text.
    std::vector<std::pair<int, std::string>> t;
    auto add = [&t](int status, std::string text) { t.emplace_back(status, std::move(text)); };
    add(0, "Нет ошибки.");
    add(1, "Ошибка чтения файла.");
    add(2, "Ошибка записи файла.");
    add(3, "Ошибка открытия файла.");
    add(4, "Недостаточно памяти.");
    add(6, "Не найден ключ.");
    add(7, "Неверный формат данных.");
    add(8, "Ошибка контрольной суммы.");
    add(10, "Неверный параметр.");
    add(11, "Файл не найден.");
    add(12, "Неверная длина данных.");
    add(21, "Ошибка инициализации датчика случайных чисел.");
    add(22, "Датчик случайных чисел не инициализирован.");
    add(23, "Ошибка инициализации подписи.");
    add(24, "Подпись не инициализирована.");
    add(25, "Ошибка инициализации шифрования.");
    add(26, "Шифрование не инициализировано.");
    add(27, "Неверный справочник открытых ключей.");
    add(29, "Открытый ключ не найден в справочнике.");
    add(30, "Открытый ключ скомпрометирован.");
    add(31, "Истёк срок действия ключа.");
    add(32, "Неверная подпись справочника ключей.");
    add(33, "Ошибка создания подписи.");
    // Ranges get numbered texts. For example, status 103 becomes core error № 3 and status 502
    // becomes driver error № 3.
    for (int s = 101; s <= 127; ++s)
        add(s, "Ошибка криптографического ядра № " + std::to_string(s - 100) + ".");
    for (int s = 500; s <= 505; ++s)
        add(s, "Ошибка драйвера ключевого носителя № " + std::to_string(s - 499) + ".");
    add(201, "Ошибка работы с файлом ключа.");
    add(251, "Неверный формат ключа.");
    // Here the number counts from 201, so status 230 reads № 30.
    for (int s = 201; s <= 251; ++s)
        add(s, "Ошибка ключевой системы № " + std::to_string(s - 200) + ".");
    add(253, "Операция прервана пользователем.");
    add(506, "Драйвер ключевого носителя не найден.");
    for (int s = 128; s <= 133; ++s)
        add(s, "Ошибка проверки подписи № " + std::to_string(s - 127) + ".");
    add(34, "Ошибка проверки подписи.");
    add(35, "Подпись не найдена.");
    add(36, "Неверный формат подписи.");
    add(37, "Ошибка REDEFINE.");
    add(38, "Ключ уже загружен с другого носителя.");
    add(39, "Превышено число загруженных ключей.");
    add(40, "Ошибка выгрузки ключа.");
    add(41, "Ошибка шифрования.");
    add(42, "Ошибка расшифрования.");
    add(4096, "Ошибка считывателя.");
    add(4097, "Считыватель не найден.");
    add(4098, "Отсуствует носитель в считывателе.");
    add(4099, "Ошибка чтения носителя.");
    add(4100, "Ошибка записи на носитель.");
    add(4101, "Введен неправильный пароль.");
    add(4102, "Носитель заблокирован.");
    add(4103, "Неверный формат носителя.");
    add(4104, "Пароль не введен.");
    return t;
}

const std::vector<std::pair<int, std::string>>& statusTable()
{
    // Built once on first use; function-local static initialisation is thread-safe in C++11 and
    // later.
    static const auto table = buildStatusTable();
    return table;
}

std::string verbaFileError(const std::string& fileName)
{
    return "Verba error! Не могу загрузить ключ из файла " + fileName;
}

// The guard keeps substr from throwing for positions past the end, and substr clamps the count.
// For example, chars("ABCDEFGHIJKL", 11, 2) is "KL".
std::string chars(const std::string& s, std::size_t from1, std::size_t count)
{
    // Characters from position `from1` (counted from 1), as many as there are.
    if (from1 == 0 || from1 > s.size())
        return {};
    return s.substr(from1 - 1, count);
}

std::string trimmed(const std::string& s)
{
    // Empty or all-whitespace input returns an empty string.
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

// Searches the table in order. An unknown status is shown in decimal and as eight hex digits of
// its unsigned value, so -1 gives "... -1 (0xffffffff)".
std::string verbaStatusMessage(int status)
{
    for (const auto& [number, text] : statusTable()) {
        if (number == status)
            return text;
    }
    char buf[128];
    std::snprintf(buf, sizeof buf, "Неизвестная ошибка. Код возврата: %d (0x%.8x)", status,
                  static_cast<unsigned>(status));
    return buf;
}

std::string verbaErrorText(int status)
{
    // For example, status 4 gives "Verba error! Недостаточно памяти. code=4".
    return "Verba error! " + verbaStatusMessage(status) + " code=" + std::to_string(status);
}

int verbaStatusTableSize()
{
    // Counts entries, so statuses added twice are counted twice.
    return static_cast<int>(statusTable().size());
}

// ---- Provider ------------------------------------------------------------------------------

VerbaProvider::~VerbaProvider()
{
    unload();
}

// dlsym on the current handle; returns null when the name is absent.
void* VerbaProvider::symbol(const char* name) const
{
    return ::dlsym(handle_, name);
}

void VerbaProvider::check(VerbaStatus status) const
{
    if (status != 0)
        throw CipherError(verbaErrorText(status));
}

void VerbaProvider::requireLoaded() const
{
    if (!initialised_)
        throw CipherError("Verba error! Библиотека Verba не загружена.");
}

void VerbaProvider::load(const std::string& name, const std::string& programFolder,
                         const std::string& keyPath, const std::string& keyDevice)
{
    // Reloading first releases any library already held, including its Done calls when it was
    // fully initialised.
    unload();
    const std::string failure = "Ошибка загрузки Verba. Не могу загрузить модуль " + name;
    if (name.empty())
        throw CipherError(failure);
    // A bare module name is tried beside the program first, then through the normal dlopen search;
    // a name containing '/' is used as given. RTLD_NOW makes dlopen fail at once on unresolved
    // symbols rather than at the first call.
    if (name.find('/') == std::string::npos && !programFolder.empty())
        handle_ = ::dlopen((programFolder + '/' + name).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
        handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
        throw CipherError(failure);
    // Every entry point is checked before any pointer is taken. If one is missing, the library is
    // closed again and the missing name goes into the error.
    for (const char* entry : kVerbaEntryPoints) {
        if (!symbol(entry)) {
            unload();
            throw CipherError(failure + ": нет функции " + entry);
        }
    }
    initRndm_ = reinterpret_cast<VerbaInitRndmFn>(symbol("InitRndm"));
    signInit_ = reinterpret_cast<VerbaSignInitFn>(symbol("SignInit"));
    signDone_ = reinterpret_cast<VerbaDoneFn>(symbol("SignDone"));
    cryptoInit_ = reinterpret_cast<VerbaCryptoInitFn>(symbol("CryptoInit"));
    cryptoDone_ = reinterpret_cast<VerbaDoneFn>(symbol("CryptoDone"));
    initKey_ = reinterpret_cast<VerbaInitKeyFn>(symbol("InitKey"));
    resetKey_ = reinterpret_cast<VerbaResetKeyFn>(symbol("ResetKey"));
    getDrvInfo_ = reinterpret_cast<VerbaGetDrvInfoFn>(symbol("GetDrvInfo"));
    signMemSeparateEx_ = reinterpret_cast<VerbaSignMemSeparateExFn>(symbol("SignMemSeparateEx"));
    enCryptMemEx_ = reinterpret_cast<VerbaEnCryptMemExFn>(symbol("EnCryptMemEx"));
    deCryptMemEx_ = reinterpret_cast<VerbaDeCryptMemExFn>(symbol("DeCryptMemEx"));
    checkMemSeparateEx_ = reinterpret_cast<VerbaCheckMemSeparateExFn>(symbol("CheckMemSeparateEx"));
    freeMemory_ = reinterpret_cast<VerbaFreeMemoryFn>(symbol("FreeMemory"));

    // Initialisation order is random source, then signature, then encryption, the last two on the
    // same key path. Any failure closes the library again and rethrows, leaving initialised_
    // false.
    try {
        check(initRndm_(keyDevice.c_str(), 1));
        check(signInit_(keyPath.c_str(), ""));
        check(cryptoInit_(keyPath.c_str(), ""));
    } catch (...) {
        unload();
        throw;
    }
    initialised_ = true;
}

void VerbaProvider::unload()
{
    // The Done functions run only after a complete load; handle_ is closed and cleared regardless.
    if (initialised_) {
        // Statuses of the closing calls cannot change anything any more.
        cryptoDone_();
        signDone_();
    }
    initialised_ = false;
    if (handle_)
        ::dlclose(handle_);
    handle_ = nullptr;
}

void VerbaProvider::loadKeys(const std::string& keyDevice)
{
    requireLoaded();
    // Output buffer filled by InitKey; its content is not used here.
    char buffer[256] = {};
    const VerbaStatus status = initKey_(keyDevice.c_str(), buffer);
    // kVerbaRedefine is accepted as success, so loading the same keys again does not throw.
    if (status != kVerbaRedefine)
        check(status);
}

void VerbaProvider::checkKeysLoaded(const std::string& signKeyId, const std::string& cryptKeyId)
{
    requireLoaded();
    VerbaKeyInfo keys[kVerbaMaxLoadedKeys] = {};
    // count goes in as the array capacity and comes back as the number of keys. It is clamped so
    // the loop never reads past the array.
    std::uint32_t count = kVerbaMaxLoadedKeys;
    check(getDrvInfo_(keys, &count));
    if (count > kVerbaMaxLoadedKeys)
        count = kVerbaMaxLoadedKeys;
    bool sign = false, crypt = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        // keyId may fill its array without a terminator, so strnlen bounds the length.
        const std::string id(keys[i].keyId, strnlen(keys[i].keyId, sizeof keys[i].keyId));
        sign = sign || id == signKeyId;
        crypt = crypt || id == cryptKeyId;
    }
    // Both ids must appear among the loaded keys; when the two ids are equal, one matching entry
    // satisfies both.
    if (!sign || !crypt)
        throw CipherError("Verba error! Ключ не загружен!");
}

void VerbaProvider::resetKey(const std::string& keyId)
{
    requireLoaded();
    const VerbaStatus status = resetKey_(keyId.c_str());
    // kVerbaKeyNotFound is accepted, so resetting a key that is not loaded is not an error.
    if (status != kVerbaKeyNotFound)
        check(status);
}

std::string VerbaProvider::sign(const std::string& data, const std::string& signKeyId)
{
    requireLoaded();
    // size goes in as the buffer's capacity and comes back as the length written, and the string
    // is cut to that length.
    std::string signature(kVerbaMaxSignature, '\0');
    std::uint32_t size = kVerbaMaxSignature;
    check(signMemSeparateEx_(data.data(), static_cast<std::uint32_t>(data.size()),
                             signKeyId.c_str(), signature.data(), &size));
    // A reported size beyond the buffer is raised as status 12, the table's data-length error.
    if (size > kVerbaMaxSignature)
        throw CipherError(verbaErrorText(12));
    signature.resize(size);
    return signature;
}

std::string VerbaProvider::encrypt(const std::string& block, const std::string& cryptKeyId,
                                   const std::string& publicKey)
{
    requireLoaded();
    // The buffer leaves room for kVerbaCryptOverhead bytes beyond the input; the real length is
    // taken from size after the call.
    std::string out(block.size() + kVerbaCryptOverhead, '\0');
    std::uint32_t size = static_cast<std::uint32_t>(out.size());
    check(enCryptMemEx_(block.data(), static_cast<std::uint32_t>(block.size()), out.data(), &size,
                        cryptKeyId.c_str(), publicKey.data(),
                        static_cast<std::uint32_t>(publicKey.size())));
    if (size > out.size())
        throw CipherError(verbaErrorText(12));
    out.resize(size);
    return out;
}

std::string VerbaProvider::decrypt(const std::string& block, const std::string& cryptKeyId,
                                   const std::string& senderPublicKey)
{
    requireLoaded();
    // The output buffer has the input's size; a larger reported size raises status 12.
    std::string out(block.size(), '\0');
    std::uint32_t size = static_cast<std::uint32_t>(out.size());
    check(deCryptMemEx_(block.data(), static_cast<std::uint32_t>(block.size()), out.data(), &size,
                        cryptKeyId.c_str(), senderPublicKey.data(),
                        static_cast<std::uint32_t>(senderPublicKey.size())));
    if (size > out.size())
        throw CipherError(verbaErrorText(12));
    out.resize(size);
    return out;
}

void VerbaProvider::checkSignature(const std::string& data, const std::string& signature,
                                   const std::string& senderSignKey)
{
    requireLoaded();
    // The library allocates the status array and returns it with its count; it is released with
    // the library's FreeMemory.
    VerbaCheckStatus* statuses = nullptr;
    std::uint32_t count = 0;
    check(checkMemSeparateEx_(data.data(), static_cast<std::uint32_t>(data.size()),
                              signature.data(), static_cast<std::uint32_t>(signature.size()),
                              senderSignKey.data(), static_cast<std::uint32_t>(senderSignKey.size()),
                              &statuses, &count));
    // The signature counts as valid only when exactly one status is returned and that status is 0.
    const bool good = statuses && count == 1 && statuses[0].status == 0;
    if (statuses)
        freeMemory_(statuses);
    if (!good)
        throw CipherError("Verba error! ЭЦП неверна!");
}

// ---- Key files -----------------------------------------------------------------------------

std::string verbaKeyFolder(const std::string& folder, const std::string& defaultFolder)
{
    // Falls back to defaultFolder when folder is blank; a non-empty result always ends in '/'.
    std::string f = trimmed(folder);
    if (f.empty())
        f = trimmed(defaultFolder);
    if (!f.empty() && f.back() != '/')
        f += '/';
    return f;
}

std::string verbaPublicKeyFile(const std::string& folder, const std::string& cryptKeyId)
{
    // For example, folder "/m/" and id "ABCDEFGHIJKL" give "/m/EFGHIJ/ABCD.PUB".
    return folder + chars(cryptKeyId, 5, 6) + '/' + chars(cryptKeyId, 1, 4) + ".PUB";
}

std::string verbaSignKeyFile(const std::string& folder, const std::string& signKeyId)
{
    // For example, id "ABCDEFGHIJKL" gives folder + "EFGHIJ/ABCDKL.LFX".
    return folder + chars(signKeyId, 5, 6) + '/' + chars(signKeyId, 1, 4) + chars(signKeyId, 11, 2)
           + ".LFX";
}

std::string readVerbaKeyFile(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        throw CipherError(verbaFileError(fileName));
    // Reads the whole file in binary. bad() catches a read error, while reaching end of file is
    // expected.
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw CipherError(verbaFileError(fileName));
    return data;
}

}  // namespace cipherauto
