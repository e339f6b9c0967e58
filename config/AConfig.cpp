#include "config/AConfig.h"

#include "config/agile/ConfigFiles.h"
#include "config/agile/ConfigMessages.h"
#include "config/agile/DataStore.h"
#include "coreutils/log/QZLogger.h"

using AgileNS::TaggedValue;

namespace {

const AgileNS::EnumFilter& EmptyFilter() {
    static const AgileNS::EnumFilter* filter = new AgileNS::EnumFilter();
    return *filter;
}

bool Ensure() { return AgileNS::GetConfigLoader().EnsureLoaded(EmptyFilter(), false); }

// The files count their persisted changes through this interface; a change is persisted only
// here, so the counter is in place before the files need it.
AgileNS::ConfigFiles& FilesWithRevisionAccess() {
    AgileNS::ConfigFiles& files = AgileNS::GetConfigLoader().Files();
    if (!files.HasRevisionAccess()) {
        files.SetRevisionAccess(
            {[](int32_t* count) {
                 return GetIntValue(AgileNS::ConfigFiles::kRevisionKey, count, kLevelEffective, nullptr, nullptr);
             },
             [](int32_t count) { return SetIntValue(AgileNS::ConfigFiles::kRevisionKey, count, true); }});
    }
    return files;
}

int32_t StoreLevelOf(int code) {
    switch (code) {
        case kLevelDefault: return AgileNS::kDefaultLevel;
        case kLevelFile: return AgileNS::kFileLevel;
        case kLevelRuntime: return AgileNS::kRuntimeLevel;
        default: return AgileNS::kNoLevel;
    }
}

int CodeOf(int32_t level) {
    switch (level) {
        case AgileNS::kDefaultLevel: return kLevelDefault;
        case AgileNS::kFileLevel: return kLevelFile;
        case AgileNS::kRuntimeLevel: return kLevelRuntime;
        default: return kLevelNone;
    }
}

// Reads a value of one kind; on success value holds it and, at the key's first read, the
// "got" trace is written.
bool ReadValue(const char* dn, TaggedValue::Kind kind, int code, TaggedValue& value, bool* global, int* reported) {
    if (dn == nullptr || !Ensure()) return false;
    AgileNS::DataStore& store = AgileNS::GetDataStore();
    int32_t level = StoreLevelOf(code);
    bool first = false;
    TaggedValue found;
    if (level == AgileNS::kNoLevel) {
        if (!store.GetEffectiveValue(dn, found, level, first)) return false;
    } else if (!store.GetValueAt(dn, level, found, first)) {
        return false;
    }
    std::shared_ptr<AgileNS::TypeSpecBase> spec;
    if (global != nullptr || first) {
        std::string text;
        bool isGlobal = false;
        if (!store.GetEntryInfo(dn, text, isGlobal, spec)) return false;
        if (global != nullptr) *global = isGlobal;
    }
    if (found.GetKind() != kind) return false;
    value = found;
    if (reported != nullptr) *reported = CodeOf(level);
    if (first) {
        std::string text;
        spec->ToString(found, text);
        qz_log::QZLogger::Log(GetAppLogger(), 2, AgileNS::kMsgGotTrace, "%sgot %s from %s as \"%s\"", "AConfig info: ",
                              dn, AgileNS::LevelName(level), text.c_str());
    }
    return true;
}

bool WriteValue(const char* dn, const TaggedValue& value, bool persist) {
    if (dn == nullptr || !Ensure()) return false;
    AgileNS::DataStore& store = AgileNS::GetDataStore();
    bool result;
    if (!persist) {
        result = store.SetValueAt(dn, AgileNS::kRuntimeLevel, value);
    } else {
        store.ClearValueAt(dn, AgileNS::kRuntimeLevel);
        if (!store.SetValueAt(dn, AgileNS::kFileLevel, value)) return false;
        result = FilesWithRevisionAccess().PersistValue(dn, value);
    }
    if (result) {
        std::string text;
        bool global = false;
        std::shared_ptr<AgileNS::TypeSpecBase> spec;
        std::string valueText;
        if (store.GetEntryInfo(dn, text, global, spec)) spec->ToString(value, valueText);
        qz_log::QZLogger::Log(GetAppLogger(), 2, AgileNS::kMsgSetTrace, "%sset %s at %s to\"%s\"", "AConfig info: ", dn,
                              persist ? "file" : "runtime", valueText.c_str());
    }
    return result;
}

}  // namespace

bool GetBoolValue(const char* dn, bool* value, int level, bool* global, int* reported) {
    TaggedValue v;
    if (value == nullptr || !ReadValue(dn, TaggedValue::Kind::Bool, level, v, global, reported)) return false;
    *value = v.BoolValue();
    return true;
}

bool GetIntValue(const char* dn, int32_t* value, int level, bool* global, int* reported) {
    TaggedValue v;
    if (value == nullptr || !ReadValue(dn, TaggedValue::Kind::Int, level, v, global, reported)) return false;
    *value = v.IntValue();
    return true;
}

bool GetStringValue(const char* dn, std::string* value, int level, bool* global, int* reported) {
    TaggedValue v;
    if (value == nullptr || !ReadValue(dn, TaggedValue::Kind::String, level, v, global, reported)) return false;
    *value = v.StringValue();
    return true;
}

bool SetStringValue(const std::string& dn, const std::string& value, bool persist) {
    return WriteValue(dn.c_str(), TaggedValue::FromString(value), persist);
}

bool SetIntValue(const char* dn, int32_t value, bool persist) {
    return WriteValue(dn, TaggedValue::FromInt(value), persist);
}

AConfig::AConfig(int mode) {
    if (mode == 2) return;
    AgileNS::GetConfigLoader().EnsureLoaded(EmptyFilter(), mode == 1);
}

AConfig::AConfig(const AgileNS::EnumFilter& filter, bool buffered) {
    AgileNS::GetConfigLoader().EnsureLoaded(filter, buffered);
}

bool AConfig::GetBool(const char* dn, bool* value, int level, bool* global, int* reported) const {
    return GetBoolValue(dn, value, level, global, reported);
}

bool AConfig::GetInt(const char* dn, int32_t* value, int level, bool* global, int* reported) const {
    return GetIntValue(dn, value, level, global, reported);
}

bool AConfig::GetString(const char* dn, std::string* value, int level, bool* global, int* reported) const {
    return GetStringValue(dn, value, level, global, reported);
}

bool AConfig::GetString(const std::string& dn, std::string* value, int level, bool* global, int* reported) const {
    return GetStringValue(dn.c_str(), value, level, global, reported);
}

bool AConfig::GetStringByStringKey(const std::string& dn, std::string* value, int level, bool* global,
                                   int* reported) const {
    return GetStringValue(dn.c_str(), value, level, global, reported);
}

bool AConfig::SetString(const std::string& dn, const std::string& value, bool persist) const {
    return SetStringValue(dn, value, persist);
}

bool AConfig::IsLoaded() const { return AgileNS::GetConfigLoader().IsLoaded(); }

bool AConfig::Reload() const { return AgileNS::GetConfigLoader().Load(); }

bool AConfig::GetConfigFilePath(std::string* path) const {
    std::string p = AgileNS::GetConfigLoader().GetConfigFilePath();
    if (path != nullptr) *path = p;
    return !p.empty();
}
