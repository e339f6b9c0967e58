#pragma once
#include <cstdint>
#include <string>

#include "config/agile/RuntimeCollections.h"

namespace AgileNS {

// The compiled-in name tables.
const EnumNameTable& ExchIdsNameTable();
const EnumNameTable& ProdIdsNameTable();
const EnumNameTable& ServicesNameTable();
const EnumNameTable& ClientsNameTable();

// The process-wide runtime collections "ExchIds", "ProdIDs" and "Services": with true the
// accessor's own reference (opened on the first call, released at exit), with false the
// reference is released and null returned.
RuntimeAgileEnumCollection* ExchIdsCollection(bool open = true);
RuntimeAgileEnumCollection* ProdIdsCollection(bool open = true);
RuntimeAgileEnumCollection* ServicesCollection(bool open = true);

}  // namespace AgileNS

namespace qz_core_ns {

// An enumeration value with names from its runtime collection once the configuration set one,
// else from its compiled-in table.
template <const AgileNS::EnumNameTable& (*Table)(), AgileNS::RuntimeAgileEnumCollection* (*Collection)(bool)>
class RuntimeEnum {
public:
    RuntimeEnum(int32_t v = 0) : value(v) {}
    static std::string AsString(int32_t v) {
        AgileNS::RuntimeAgileEnumCollection* c = Collection(true);
        return c == nullptr ? AgileNS::LookupEnumName(Table(), v) : c->AsString(Table(), v);
    }
    std::string AsString() const { return AsString(value); }
    int32_t value;
};

class AEnum_ExchIds : public RuntimeEnum<AgileNS::ExchIdsNameTable, AgileNS::ExchIdsCollection> {
public:
    using RuntimeEnum::RuntimeEnum;
    using RuntimeEnum::AsString;
    static bool IsValidId(int32_t v);
    static bool FindIdByName(const std::string& name, int (*compare)(const char*, const char*), int32_t& v);
    static int32_t IdAt(size_t index);
    static std::string NameAt(size_t index);
    static size_t Count();
    static int32_t MaxId();
};

class AEnum_ProdIDs : public RuntimeEnum<AgileNS::ProdIdsNameTable, AgileNS::ProdIdsCollection> {
public:
    using RuntimeEnum::RuntimeEnum;
};

class AEnum_Services : public RuntimeEnum<AgileNS::ServicesNameTable, AgileNS::ServicesCollection> {
public:
    using RuntimeEnum::RuntimeEnum;
    // Adds the built-in service values the runtime collection lacks.
    static void AddBuiltInValues();
};

class AEnum_Clients {
public:
    AEnum_Clients(int32_t v = 0) : value(v) {}
    static std::string AsString(int32_t v) { return AgileNS::LookupEnumName(AgileNS::ClientsNameTable(), v); }
    std::string AsString() const { return AsString(value); }
    int32_t value;
};

}  // namespace qz_core_ns

// The runtime "Services" enumeration.
AgileNS::RuntimeAgileEnumCollection* GetServicesCollection();
// The value's name in the caller's string (empty when unknown); returns the string's text.
const char* GetServiceName(int32_t service, std::string& out);
const char* GetClientApplicationName(int32_t client, std::string& out);
// True when the member text begins with "QZORD"; group and trader are not examined.
bool IsQZORDMember(const char* member, const char* group = nullptr, const char* trader = nullptr);
