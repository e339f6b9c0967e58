#include <gtest/gtest.h>

#include <strings.h>

#include "ConfigTestSupport.h"
#include "config/agile/Enumerations.h"
#include "config/agile/ExchangeIdTable.h"

using qz_core_ns::AEnum_ExchIds;

namespace {

void DefineExchanges(int from, int to) {
    AgileNS::EnumUpdater u("ExchIds");
    for (int id = from; id <= to; ++id) u->SetValue(id, std::string(1, 'X').append(std::to_string(id)));
}

}  // namespace

TEST(Enumerations, BuiltInTablesServeUntilTheConfigurationNamesValues) {
    EXPECT_EQ(AEnum_ExchIds::AsString(0), "QZ");
    EXPECT_EQ(AEnum_ExchIds::AsString(5), "");
    EXPECT_TRUE(AEnum_ExchIds::IsValidId(-1));
    EXPECT_FALSE(AEnum_ExchIds::IsValidId(5));
    EXPECT_EQ(AEnum_ExchIds::Count(), 4u);
    EXPECT_EQ(AEnum_ExchIds::MaxId(), 79);
    EXPECT_EQ(AEnum_ExchIds::NameAt(3), "QZGLOBAL");
    EXPECT_THROW(AEnum_ExchIds::IdAt(4), std::out_of_range);
    EXPECT_EQ(GetExchangeIdByName("qzglobal"), 79);
    EXPECT_EQ(GetExchangeIdByName(""), -1);
    EXPECT_EQ(GetExchangeIdByName("nowhere"), -1);
    EXPECT_EQ(qz_core_ns::AEnum_ProdIDs::AsString(37), "AGGREGATOR");
    EXPECT_EQ(qz_core_ns::AEnum_ProdIDs::AsString(9), "");
    std::string s;
    EXPECT_STREQ(GetServiceName(0, s), "QZ_NO_SERVICE");
    EXPECT_STREQ(GetClientApplicationName(53, s), "CLIENT_APPLICATION_53");
    EXPECT_STREQ(GetClientApplicationName(54, s), "");
    EXPECT_EQ(AgileNS::ServicesNameTable().count, 24u);
    EXPECT_EQ(AgileNS::ClientsNameTable().count, 54u);
}

TEST(Enumerations, ConfiguredNamesWinAndBuiltInsAreMergedOnce) {
    {
        AgileNS::EnumUpdater u("ExchIds");
        u->SetValue(78, "LONDON");
        EXPECT_TRUE(u->SetValue(7, ""));
    }
    EXPECT_EQ(AEnum_ExchIds::AsString(78), "LONDON");
    EXPECT_EQ(AEnum_ExchIds::AsString(-1), "Invalid Exchange ID");
    EXPECT_EQ(AEnum_ExchIds::AsString(0), "QZ");
    EXPECT_EQ(AEnum_ExchIds::AsString(79), "QZGLOBAL");
    EXPECT_EQ(AEnum_ExchIds::AsString(7), "");
    EXPECT_TRUE(AEnum_ExchIds::IsValidId(7));
    EXPECT_EQ(AEnum_ExchIds::Count(), 5u);  // -1, 0, 7, 78, 79
    EXPECT_EQ(AEnum_ExchIds::IdAt(2), 7);
    EXPECT_EQ(GetExchangeIdByName("london"), 78);
    EXPECT_EQ(GetExchangeIdByName("VESPRA"), -1);
    AgileNS::EnumUpdater u("ExchIds");
    EXPECT_FALSE(u->SetValue(0, ""));  // an empty name leaves the built-in name
    EXPECT_EQ(AEnum_ExchIds::AsString(0), "QZ");
    EXPECT_TRUE(u->SetValue(0, "ZERO"));
    EXPECT_EQ(AEnum_ExchIds::AsString(0), "ZERO");
}

// The built-in server kinds by value, as status lines and text dumps name them.
TEST(Enumerations, BuiltInServiceNames) {
    const struct {
        int32_t value;
        const char* name;
    } cases[] = {
        {0, "QZ_NO_SERVICE"},      {1, "PRICE SERVER"},     {2, "ORDER SERVER"},
        {3, "ORDER ROUTER"},       {4, "QUOTE SERVER"},     {5, "FILL SERVER"},
        {6, "AUDIT SERVER"},       {7, "PALV SERVER"},      {8, "POSITION SERVER"},
        {9, "USER SETUP SERVER"},  {10, "BILLING SERVER"},  {11, "SERVER2"},
        {12, "CRYPTOSERVER"},      {13, "RISK SERVER"},     {14, "KEY SERVER"},
        {15, "SYNTH ORD SERVER"},  {16, "HIST FILL SERVER"}, {17, "ALGO SERVER"},
        {18, "SEQUENCE NUMBER SERVER"}, {19, "COMMSERVER"}, {20, "UNIVERSAL LOGIN"},
        {21, "PRICE PROXY"},       {22, "DROP COPY SERVER"}, {23, "CREDIT SERVER"},
        {24, ""},                  {-1, ""},
    };
    const AgileNS::EnumNameTable& table = AgileNS::ServicesNameTable();
    ASSERT_EQ(table.count, 24u);
    for (size_t i = 0; i < table.count; ++i) {
        EXPECT_EQ(table.entries[i].value, static_cast<int32_t>(i));  // 0 to 23 in order
        EXPECT_STREQ(table.entries[i].text, cases[i].name) << i;
    }
    for (const auto& c : cases) {
        std::string s;
        EXPECT_STREQ(GetServiceName(c.value, s), c.name) << c.value;
    }
}

TEST(Enumerations, ServicesGetTheirBuiltInValues) {
    {
        AgileNS::EnumUpdater u("Services");
        u->SetValue(3, "MY_FILLS");
    }
    qz_core_ns::AEnum_Services::AddBuiltInValues();
    std::string s;
    EXPECT_STREQ(GetServiceName(3, s), "MY_FILLS");
    EXPECT_STREQ(GetServiceName(23, s), "CREDIT SERVER");
    EXPECT_EQ(GetServicesCollection()->Count(AgileNS::ServicesNameTable()), 24u);
}

TEST(Enumerations, QZORDMembers) {
    EXPECT_TRUE(IsQZORDMember("QZORD"));
    EXPECT_TRUE(IsQZORDMember("QZORDX12", "g", "t"));
    EXPECT_FALSE(IsQZORDMember("QZOR"));
    EXPECT_FALSE(IsQZORDMember("qzord1"));
    EXPECT_FALSE(IsQZORDMember(nullptr));
}

TEST(SharedCollections, UpdatersShareOneRecordThatOutlivesThem) {
    AgileNS::RuntimeAgileEnumCollection* first = nullptr;
    {
        AgileNS::EnumUpdater a("Shared");
        a->SetValue(1, "one");
        first = a.Get();
    }
    AgileNS::EnumUpdater b("Shared");
    EXPECT_EQ(b.Get(), first);
    EXPECT_EQ(b->NamesInOrder(), std::vector<std::string>{"one"});
    EXPECT_THROW(AgileNS::EnumUpdater(""), std::invalid_argument);
    AgileNS::RelationshipUpdater r("Pairs");
    EXPECT_TRUE(r->AddPair(3, 7));
    EXPECT_FALSE(r->AddPair(3, 7));
    EXPECT_EQ(r->Pairs().size(), 1u);
    r->Clear();
    EXPECT_TRUE(r->Pairs().empty());
    EXPECT_TRUE(r->AddPair(3, 7));
}

TEST(ExchangeIds, DenseTableGrowsForAnUnknownExchange) {
    config_test::Log().Clear();
    DefineExchanges(0, 100);
    EXPECT_EQ(AEnum_ExchIds::Count(), 102u);
    EXPECT_TRUE(IsDenseExchangeIdTable());
    EXPECT_EQ(GetExchangeIdTable().SlotCount(), 101u);
    EXPECT_STREQ(ExchangeIdTable::GetName(42), "X42");
    EXPECT_FALSE(ExchangeIdTable::IsValid(250));
    ExchangeIdTable::AddUnknownExchange(250);
    EXPECT_EQ(GetExchangeIdTable().SlotCount(), 251u);
    EXPECT_TRUE(ExchangeIdTable::IsValid(250));
    EXPECT_STREQ(ExchangeIdTable::GetName(250), "Exch_250");
    EXPECT_FALSE(ExchangeIdTable::IsValid(249));
    ExchangeIdTable::AddUnknownExchange(250);
    ExchangeIdTable::AddUnknownExchange(-5);
    ExchangeIdTable::AddUnknownExchange(40000);
    std::string log = config_test::Log().Take();
    EXPECT_EQ(config_test::CountOf(log, "INFO | 10001004 | Added exchange id Exch_250\n"), 1) << log;
    EXPECT_EQ(config_test::CountOf(log, "Added exchange id"), 1) << log;
    EXPECT_EQ(GetExchangeIdByName("exch_250"), 250);
}

TEST(ExchangeIds, SpreadIdsGiveTheSparseTable) {
    DefineExchanges(1, 10);
    EXPECT_EQ(AEnum_ExchIds::Count(), 14u);
    EXPECT_FALSE(IsDenseExchangeIdTable());
    EXPECT_EQ(GetExchangeIdTable().SlotCount(), 13u);  // -1 is not a slot
    struct Case {
        int32_t id;
        bool valid;
        const char* name;
    } cases[] = {{0, true, "QZ"},     {5, true, "X5"},  {11, false, ""}, {78, true, "VESPRA"},
                 {79, true, "QZGLOBAL"}, {-1, false, ""}, {40000, false, ""}, {-7, false, ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(ExchangeIdTable::IsValid(c.id), c.valid) << c.id;
        EXPECT_STREQ(ExchangeIdTable::GetName(c.id), c.name) << c.id;
    }
    ExchangeIdTable::AddUnknownExchange(500);
    EXPECT_STREQ(ExchangeIdTable::GetName(500), "Exch_500");
    EXPECT_STREQ(ExchangeIdTable::GetName(10), "X10");
    EXPECT_TRUE(ExchangeIdsAccessor::IsValidId(500));
}

TEST(ExchangeIds, NothingLoadedUsesTheBuiltInIds) {
    EXPECT_FALSE(IsDenseExchangeIdTable());  // 79 is not below 1.5 x 4
    EXPECT_TRUE(ExchangeIdTable::IsValid(0));
    EXPECT_FALSE(ExchangeIdTable::IsValid(1));
    EXPECT_STREQ(ExchangeIdTable::GetName(78), "VESPRA");
}

TEST(ExchangeIds, ReloadRebuildsFromTheConfiguration) {
    config_test::ConfigFolder folder;
    config_test::WriteFile(folder.Main(), config_test::MainFile());
    folder.UseForModule();
    EXPECT_STREQ(ExchangeIdTable::GetName(10), "");
    EXPECT_TRUE(ExchangeIdTable::Reload());
    EXPECT_STREQ(ExchangeIdTable::GetName(10), "B");
    EXPECT_STREQ(ExchangeIdTable::GetName(11), "C");
    EXPECT_STREQ(ExchangeIdTable::GetName(0), "A");  // the configuration names 0 itself
}
