#include "config/agile/Enumerations.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

const AgileNS::EnumNameEntry kExchIds[] = {
    {-1, "Invalid Exchange ID"},
    {0, "QZ"},
    {78, "VESPRA"},
    {79, "QZGLOBAL"},
};
const AgileNS::EnumNameEntry kProdIds[] = {
    {0, "INVALID"},
    {1, "FUTURE"},
    {2, "SPREAD"},
    {3, "OPTION"},
    {4, "STRATEGY"},
    {5, "STOCK"},
    {6, "BOND"},
    {7, "SWAP"},
    {8, "WARRANT"},
    {30, "ENERGY"},
    {31, "FOREX"},
    {32, "SYNTHETIC"},
    {33, "NDF"},
    {34, "CFD"},
    {35, "INDEX"},
    {36, "ALGO"},
    {37, "AGGREGATOR"},
};
// The server kinds. 7 is the Palv server and 9 the login and user-setup server, as the status
// table reads them; 6, 17 and 22 name further servers of the product line.
const AgileNS::EnumNameEntry kServices[] = {
    {0, "QZ_NO_SERVICE"},
    {1, "PRICE SERVER"},
    {2, "ORDER SERVER"},
    {3, "ORDER ROUTER"},
    {4, "QUOTE SERVER"},
    {5, "FILL SERVER"},
    {6, "AUDIT SERVER"},
    {7, "PALV SERVER"},
    {8, "POSITION SERVER"},
    {9, "USER SETUP SERVER"},
    {10, "BILLING SERVER"},
    {11, "SERVER2"},
    {12, "CRYPTOSERVER"},
    {13, "RISK SERVER"},
    {14, "KEY SERVER"},
    {15, "SYNTH ORD SERVER"},
    {16, "HIST FILL SERVER"},
    {17, "ALGO SERVER"},
    {18, "SEQUENCE NUMBER SERVER"},
    {19, "COMMSERVER"},
    {20, "UNIVERSAL LOGIN"},
    {21, "PRICE PROXY"},
    {22, "DROP COPY SERVER"},
    {23, "CREDIT SERVER"},
};
const AgileNS::EnumNameEntry kClients[] = {
    {0, "NO_CLIENT"},
    {1, "CLIENT_APPLICATION_1"},
    {2, "CLIENT_APPLICATION_2"},
    {3, "CLIENT_APPLICATION_3"},
    {4, "CLIENT_APPLICATION_4"},
    {5, "CLIENT_APPLICATION_5"},
    {6, "CLIENT_APPLICATION_6"},
    {7, "CLIENT_APPLICATION_7"},
    {8, "CLIENT_APPLICATION_8"},
    {9, "CLIENT_APPLICATION_9"},
    {10, "CLIENT_APPLICATION_10"},
    {11, "CLIENT_APPLICATION_11"},
    {12, "CLIENT_APPLICATION_12"},
    {13, "CLIENT_APPLICATION_13"},
    {14, "CLIENT_APPLICATION_14"},
    {15, "CLIENT_APPLICATION_15"},
    {16, "CLIENT_APPLICATION_16"},
    {17, "CLIENT_APPLICATION_17"},
    {18, "CLIENT_APPLICATION_18"},
    {19, "CLIENT_APPLICATION_19"},
    {20, "CLIENT_APPLICATION_20"},
    {21, "CLIENT_APPLICATION_21"},
    {22, "CLIENT_APPLICATION_22"},
    {23, "CLIENT_APPLICATION_23"},
    {24, "CLIENT_APPLICATION_24"},
    {25, "CLIENT_APPLICATION_25"},
    {26, "CLIENT_APPLICATION_26"},
    {27, "CLIENT_APPLICATION_27"},
    {28, "CLIENT_APPLICATION_28"},
    {29, "CLIENT_APPLICATION_29"},
    {30, "CLIENT_APPLICATION_30"},
    {31, "CLIENT_APPLICATION_31"},
    {32, "CLIENT_APPLICATION_32"},
    {33, "CLIENT_APPLICATION_33"},
    {34, "CLIENT_APPLICATION_34"},
    {35, "CLIENT_APPLICATION_35"},
    {36, "CLIENT_APPLICATION_36"},
    {37, "CLIENT_APPLICATION_37"},
    {38, "CLIENT_APPLICATION_38"},
    {39, "CLIENT_APPLICATION_39"},
    {40, "CLIENT_APPLICATION_40"},
    {41, "CLIENT_APPLICATION_41"},
    {42, "CLIENT_APPLICATION_42"},
    {43, "CLIENT_APPLICATION_43"},
    {44, "CLIENT_APPLICATION_44"},
    {45, "CLIENT_APPLICATION_45"},
    {46, "CLIENT_APPLICATION_46"},
    {47, "CLIENT_APPLICATION_47"},
    {48, "CLIENT_APPLICATION_48"},
    {49, "CLIENT_APPLICATION_49"},
    {50, "CLIENT_APPLICATION_50"},
    {51, "CLIENT_APPLICATION_51"},
    {52, "CLIENT_APPLICATION_52"},
    {53, "CLIENT_APPLICATION_53"},
};

template <size_t N>
AgileNS::EnumNameTable MakeTable(const AgileNS::EnumNameEntry (&rows)[N]) {
    return AgileNS::EnumNameTable{rows, N};
}

// The accessor's own reference to a named runtime collection.
class CollectionAccessor {
public:
    explicit CollectionAccessor(const char* name) : m_name(name) {}
    AgileNS::RuntimeAgileEnumCollection* Get(bool open) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!open) {
            m_ref.reset();
            m_released = true;
            return nullptr;
        }
        if (!m_ref && !m_released) {
            m_ref = std::make_unique<AgileNS::SharedCollectionRef<AgileNS::RuntimeAgileEnumCollection>>(m_name);
        }
        return m_ref ? m_ref->Get() : nullptr;
    }

private:
    const char* m_name;
    std::mutex m_lock;
    std::unique_ptr<AgileNS::SharedCollectionRef<AgileNS::RuntimeAgileEnumCollection>> m_ref;
    bool m_released = false;
};

CollectionAccessor& Accessor(int which) {
    static CollectionAccessor* accessors[3] = {new CollectionAccessor("ExchIds"), new CollectionAccessor("ProdIDs"),
                                               new CollectionAccessor("Services")};
    static std::once_flag registered;
    std::call_once(registered, [] {
        std::atexit([] {
            for (CollectionAccessor* a : accessors) a->Get(false);
        });
    });
    return *accessors[which];
}

}  // namespace

namespace AgileNS {

const EnumNameTable& ExchIdsNameTable() {
    static const EnumNameTable table = MakeTable(kExchIds);
    return table;
}
const EnumNameTable& ProdIdsNameTable() {
    static const EnumNameTable table = MakeTable(kProdIds);
    return table;
}
const EnumNameTable& ServicesNameTable() {
    static const EnumNameTable table = MakeTable(kServices);
    return table;
}
const EnumNameTable& ClientsNameTable() {
    static const EnumNameTable table = MakeTable(kClients);
    return table;
}

RuntimeAgileEnumCollection* ExchIdsCollection(bool open) { return Accessor(0).Get(open); }
RuntimeAgileEnumCollection* ProdIdsCollection(bool open) { return Accessor(1).Get(open); }
RuntimeAgileEnumCollection* ServicesCollection(bool open) { return Accessor(2).Get(open); }

}  // namespace AgileNS

namespace qz_core_ns {

using AgileNS::ExchIdsCollection;
using AgileNS::ExchIdsNameTable;

bool AEnum_ExchIds::IsValidId(int32_t v) {
    AgileNS::RuntimeAgileEnumCollection* c = ExchIdsCollection(true);
    if (c != nullptr) return c->IsValidValue(ExchIdsNameTable(), v);
    return !AgileNS::LookupEnumName(ExchIdsNameTable(), v).empty();
}

bool AEnum_ExchIds::FindIdByName(const std::string& name, int (*compare)(const char*, const char*), int32_t& v) {
    AgileNS::RuntimeAgileEnumCollection* c = ExchIdsCollection(true);
    return c != nullptr && c->FindValueByName(ExchIdsNameTable(), name, compare, v);
}

int32_t AEnum_ExchIds::IdAt(size_t index) {
    AgileNS::RuntimeAgileEnumCollection* c = ExchIdsCollection(true);
    if (c == nullptr) throw std::out_of_range("index out of range");
    return c->ValueAt(ExchIdsNameTable(), index);
}

std::string AEnum_ExchIds::NameAt(size_t index) {
    AgileNS::RuntimeAgileEnumCollection* c = ExchIdsCollection(true);
    if (c == nullptr) throw std::out_of_range("index out of range");
    return c->NameAt(ExchIdsNameTable(), index);
}

size_t AEnum_ExchIds::Count() {
    AgileNS::RuntimeAgileEnumCollection* c = ExchIdsCollection(true);
    return c == nullptr ? ExchIdsNameTable().count : c->Count(ExchIdsNameTable());
}

int32_t AEnum_ExchIds::MaxId() {
    AgileNS::RuntimeAgileEnumCollection* c = ExchIdsCollection(true);
    const AgileNS::EnumNameTable& t = ExchIdsNameTable();
    return c == nullptr ? t.entries[t.count - 1].value : c->MaxValue(t);
}

void AEnum_Services::AddBuiltInValues() {
    AgileNS::RuntimeAgileEnumCollection* c = AgileNS::ServicesCollection(true);
    if (c == nullptr) return;
    const AgileNS::EnumNameTable& t = AgileNS::ServicesNameTable();
    for (size_t i = 0; i < t.count; ++i) {
        if (!c->Contains(t.entries[i].value)) c->SetValue(t.entries[i].value, t.entries[i].text);
    }
}

}  // namespace qz_core_ns

AgileNS::RuntimeAgileEnumCollection* GetServicesCollection() { return AgileNS::ServicesCollection(true); }

const char* GetServiceName(int32_t service, std::string& out) {
    try {
        out = qz_core_ns::AEnum_Services::AsString(service);
    } catch (const std::range_error&) {
        out.clear();
    } catch (const std::out_of_range&) {
        out.clear();
    }
    return out.c_str();
}

const char* GetClientApplicationName(int32_t client, std::string& out) {
    out = qz_core_ns::AEnum_Clients::AsString(client);
    return out.c_str();
}

bool IsQZORDMember(const char* member, const char* /*group*/, const char* /*trader*/) {
    return member != nullptr && std::strncmp(member, "QZORD", 5) == 0;
}
