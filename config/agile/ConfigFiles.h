#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "config/agile/TaggedValue.h"
#include "config/agile/TypeSpec.h"

namespace AgileNS {

class ConfigLoader;

// How the revision counter is read and written: through the typed configuration interface,
// which installs it before it persists a value, so that the counter's reads and writes are
// traced like any other value's.
struct RevisionAccess {
    std::function<bool(int32_t*)> read;
    std::function<bool(int32_t)> write;
};

// Writes values back into "aconfig.xml" (keys of global scope) and "aconfig_local.xml" (the
// rest) by editing the files' text, and keeps both texts in memory in buffered editing mode.
// Edits are serialised, so two writers never lose each other's change within the process.
class ConfigFiles {
public:
    static constexpr const char* kRevisionKey = "AConfig.Meta.RevisionCount";
    static constexpr const char* kTempSuffix = ".acutmp";

    // Resolves the configuration location and takes both paths.
    explicit ConfigFiles(ConfigLoader& loader);

    bool PersistValue(const char* dn, const TaggedValue& value);
    bool RewriteEntry(const std::string& dn, const TypeSpecBase& spec, bool global, const TaggedValue& value);
    bool ReadConfigFile(const std::string& path, std::string& text);
    // Replaces the file through "<path>.acutmp" and a rename; false (the old file whole) when
    // anything fails.
    bool WriteConfigFile(const std::string& path, const std::string& text);
    bool ReadMainText(std::string& text);
    bool ReadLocalText(std::string& text);
    bool WriteMainText(const std::string& text);
    bool WriteLocalText(const std::string& text);
    bool WriteBothFiles();
    void SetBuffered(bool on, bool discard);
    bool UpdateRevisionCount();
    void SetRevisionAccess(RevisionAccess access);
    bool HasRevisionAccess();
    bool IsBuffered() const { return buffered.load(std::memory_order_acquire); }

    const std::string& MainPath() const { return mainPath; }
    const std::string& LocalPath() const { return localPath; }

private:
    bool IncrementRevisionCount();

    ConfigLoader& m_loader;
    RevisionAccess m_revision;
    std::recursive_mutex m_editLock;
    bool revisionPending = false;
    std::atomic<bool> buffered{false};
    std::string mainPath;
    std::string localPath;
    std::string mainText;
    std::string localText;
    // Buffered mode: which texts were read, and which were changed since.
    bool mainRead = false;
    bool localRead = false;
    bool mainDirty = false;
    bool localDirty = false;
};

// The text with the XML special characters replaced by their entities.
std::string EscapeXmlText(const std::string& text);

// The block a write inserts before "</config-values>" for a key without an entry.
std::string MakeInsertedEntry(const std::string& dn, const std::string& valueText);

}  // namespace AgileNS
