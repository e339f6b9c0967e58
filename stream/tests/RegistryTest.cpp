// The class registry, factories, pools and the start-up registrations.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "stream/ClassRegistration.h"
#include "stream/DOVFactoryRegistry.h"
#include "stream/DOVmOpaque.h"
#include "stream/StreamContext.h"
#include "stream/tests/ClassCodeTable.h"
#include "stream/tests/TestBytes.h"
#include "stream/tests/TestRecords.h"

using namespace qz_stream_ns;
using qz_stream_test::Hex;

namespace {

// Classes this test binary registers that are not in the class table.
const std::set<uint16_t> kTestOnlyCodes = {qz_stream_test::kFieldZooCode, 4001, qz_stream_test::kContainerZooCode,
                                           qz_stream_test::kFastRecordCode, 4004};

// Classes that this library registers itself; the record libraries register the rest.
const std::set<uint16_t> kFrameworkCodes = {2, 111};

TEST(ClassTable, RegisteredClassesMatchTheTable) {
    std::map<uint16_t, std::string> byCode;
    std::set<std::string> names;
    for (const auto& e : qz_stream_test::kClassCodeTable) {
        if (e.code != 0) {
            EXPECT_TRUE(byCode.emplace(e.code, e.name).second) << "code twice in the table: " << e.code;
        } else {
            EXPECT_TRUE(names.insert(e.name).second);
        }
    }
    EXPECT_EQ(byCode.size(), 139u);
    EXPECT_EQ(names.size(), 5u);

    std::set<uint16_t> registered;
    for (const auto& [code, name] : DOVFactoryRegistry::Entries()) {
        registered.insert(code);
        if (kTestOnlyCodes.count(code) != 0) continue;
        if (code == 0) {
            EXPECT_EQ(names.count(name), 1u) << "name-only class not in the table: " << name;
        } else {
            ASSERT_EQ(byCode.count(code), 1u) << "code not in the table: " << code;
            EXPECT_EQ(byCode[code], name) << code;
        }
        // A created object reports the identity it was registered under.
        Streamable* object = DOVFactoryRegistry::CreateObject(VerClsId(code, name));
        EXPECT_EQ(object->GetVerClsId().GetClassCode(), code);
        EXPECT_EQ(object->GetVerClsId().GetClassName(), name);
        DOVFactoryRegistry::DestroyObject(object);
    }
    for (uint16_t code : kFrameworkCodes) EXPECT_EQ(registered.count(code), 1u) << code;
}

TEST(Registry, LookUpByCodeAndByName) {
    EXPECT_NE(DOVFactoryRegistry::Find(VerClsId(225)), nullptr);
    EXPECT_EQ(DOVFactoryRegistry::Find(VerClsId(4)), nullptr);
    EXPECT_NE(DOVFactoryRegistry::Find(VerClsId(0, "RPCReturn")), nullptr);
    // Registered with a code, a class cannot be found by its name.
    EXPECT_EQ(DOVFactoryRegistry::Find(VerClsId(0, "Tick")), nullptr);
    EXPECT_EQ(DOVFactoryRegistry::Find(VerClsId(0, "rpcreturn")), nullptr);
    std::string name;
    EXPECT_TRUE(DOVFactoryRegistry::NameForCode(2, name));
    EXPECT_EQ(name, "DOVmOpaque");
    EXPECT_FALSE(DOVFactoryRegistry::NameForCode(4, name));
    EXPECT_EQ(VerClsId(2).GetClassName(), "DOVmOpaque");
    EXPECT_THROW(DOVFactoryRegistry::CreateObject(VerClsId(4)), UnknownClass);
    DOVFactoryRegistry::DestroyObject(nullptr);
}

// A factory that counts its own destruction.
struct CountingFactory : DOVFactory<DOVmOpaque> {
    explicit CountingFactory(int* deleted) : m_deleted(deleted) {}
    ~CountingFactory() override { ++*m_deleted; }
    int* m_deleted;
};

TEST(Registry, RepeatedRegistrationKeepsTheFirst) {
    int deleted = 0;
    auto* first = new CountingFactory(&deleted);
    auto* second = new CountingFactory(&deleted);
    EXPECT_TRUE(DOVFactoryRegistry::RegisterFactory(4001, "RepeatedTest", first));
    EXPECT_TRUE(DOVFactoryRegistry::RegisterFactory(4001, "RepeatedTest", second));
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(DOVFactoryRegistry::Find(VerClsId(4001)), first);
    // The same factory object again is not deleted.
    EXPECT_TRUE(DOVFactoryRegistry::RegisterFactory(4001, "RepeatedTest", first));
    EXPECT_EQ(deleted, 1);
    // A name-only class registered twice keeps the first as well.
    int deletedNamed = 0;
    EXPECT_TRUE(DOVFactoryRegistry::RegisterFactory(0, "RPCReturn", new CountingFactory(&deletedNamed)));
    EXPECT_EQ(deletedNamed, 1);
}

struct Pooled : DOVmOpaque {
    int clears = 0;
    void Clear() override { ++clears; }
};

TEST(Registry, PoolingFactoryOrders) {
    DOVPoolingFactory<Pooled> lifo(1);
    EXPECT_EQ(lifo.IdleCount(), 1u);
    Streamable* made = lifo.Create();
    EXPECT_EQ(lifo.IdleCount(), 0u);
    Streamable* a = lifo.Create();
    Streamable* b = lifo.Create();
    lifo.Destroy(made);
    lifo.Destroy(a);
    lifo.Destroy(b);
    lifo.Destroy(nullptr);
    EXPECT_EQ(static_cast<Pooled*>(b)->clears, 1);
    EXPECT_EQ(lifo.Create(), b);  // given back last, handed out first
    EXPECT_EQ(lifo.Create(), a);
    lifo.Destroy(a);
    lifo.Destroy(b);

    DOVPoolingFactory<Pooled, PoolOrder::FirstInFirstOut> fifo(0);
    Streamable* c = fifo.Create();
    Streamable* d = fifo.Create();
    fifo.Destroy(c);
    fifo.Destroy(d);
    EXPECT_EQ(fifo.Create(), c);  // given back first, handed out first
    EXPECT_EQ(fifo.Create(), d);
    fifo.Destroy(c);
    fifo.Destroy(d);
}

TEST(Registry, CreateFromStreamHandsTheFactoryBack) {
    const std::string bytes = Hex("44 4F 56 01 02 00 85 3C 01 7A");
    FastStreamBuffer in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamContext ctx(in, false);
    FactoryCreatedObject created = DOVFactoryRegistry::CreateFromStream(ctx);
    EXPECT_EQ(created.Factory(), DOVFactoryRegistry::Find(VerClsId(2)));
    EXPECT_EQ(static_cast<DOVmOpaque*>(created.Object())->Payload(), "z");
    created.Release();
    EXPECT_EQ(created.Object(), nullptr);
}

// A record of a class derived from Tick that keeps its code: destroyed through Tick's factory,
// it must go whole (its own destructor and its own size).
struct LongTick : qz_stream_test::Tick {
    explicit LongTick(int* destroyed) : destroyed(destroyed) {}
    ~LongTick() override { ++*destroyed; }
    std::string text = std::string(200, 't');
    int* destroyed;
};

TEST(Registry, PlainFactoryHandsOutFreshObjects) {
    DOVFactoryBase* factory = DOVFactoryRegistry::Find(VerClsId(225));
    ASSERT_NE(factory, nullptr);
    const int live = qz_stream_test::g_liveRecords;
    // Records read with content, then given back: every record created afterwards on this
    // thread or another one is a new default object, and no two share their storage.
    const std::string bytes = Hex("44 4F 56 01 E1 00 85 3C 01 09 00 04 61 62 63 64 64 00 00 00 01 00 00 00");
    struct Case {
        const char* what;
        int given;     // records read and given back first
        int created;   // records created next, all alive at once
        bool otherThread;
    };
    const Case cases[] = {
        {"one given back, one created", 1, 1, false},
        {"more given back than any thread keeps", 7, 7, false},
        {"fewer given back than created", 2, 5, false},
        {"given back on another thread that then ends", 3, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto giveBack = [&] {
            std::vector<FactoryCreatedObject> read;
            for (int i = 0; i < c.given; ++i) {
                FastStreamBuffer in(bytes.data(), static_cast<uint32_t>(bytes.size()));
                StreamContext ctx(in, false);
                read.push_back(DOVFactoryRegistry::CreateFromStream(ctx));
                ASSERT_EQ(static_cast<qz_stream_test::Tick*>(read.back().Object())->price, 100);
            }
            for (FactoryCreatedObject& r : read) r.Release();
        };
        if (c.otherThread) {
            std::thread(giveBack).join();
        } else {
            giveBack();
        }
        std::set<Streamable*> made;
        for (int i = 0; i < c.created; ++i) {
            Streamable* object = factory->Create();
            auto* tick = dynamic_cast<qz_stream_test::Tick*>(object);
            ASSERT_NE(tick, nullptr);
            EXPECT_EQ(tick->price, 0);
            EXPECT_EQ(tick->ticks, 0);
            EXPECT_FALSE(tick->Attachments().HasList());
            EXPECT_TRUE(made.insert(object).second) << "storage handed out twice";
        }
        for (Streamable* object : made) factory->Destroy(object);
        EXPECT_EQ(qz_stream_test::g_liveRecords, live);
    }

    int destroyed = 0;
    factory->Destroy(new LongTick(&destroyed));
    EXPECT_EQ(destroyed, 1);
    Streamable* next = factory->Create();
    EXPECT_EQ(typeid(*next), typeid(qz_stream_test::Tick));
    factory->Destroy(next);
    factory->Destroy(nullptr);
    EXPECT_EQ(qz_stream_test::g_liveRecords, live);
}

TEST(Records, CloneAndAssign) {
    qz_stream_test::Tick tick;
    tick.price = 7;
    tick.ticks = -3;
    tick.SetAttachment(9, "attached");
    std::unique_ptr<Streamable> clone(tick.Clone());
    auto* copy = dynamic_cast<qz_stream_test::Tick*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &tick);
    EXPECT_EQ(copy->price, 7);
    EXPECT_EQ(copy->ticks, -3);
    std::string value;
    EXPECT_TRUE(copy->GetAttachment(9, value));
    EXPECT_EQ(value, "attached");

    qz_stream_test::Tick target;
    target.AssignFrom(tick);
    EXPECT_EQ(target.price, 7);
    EXPECT_TRUE(target.GetAttachment(9, value));
    target.AssignFrom(target);

    DOVmOpaque opaque("keep", 4);
    EXPECT_THROW(opaque.AssignFrom(tick), Streamable::incompatible);
    EXPECT_EQ(opaque.Payload(), "keep");
}

TEST(Records, OpaquePayloadSurvivesClear) {
    DOVmOpaque opaque(std::string("a\0b", 3).data(), 3);
    opaque.Clear();
    EXPECT_EQ(opaque.Payload(), std::string("a\0b", 3));
}

}  // namespace
