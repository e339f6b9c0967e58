// Encode and decode of one order record in its fast and named forms, into a record made by the
// class registry and into one that exists, beside Protocol Buffers for a message of the same
// content. With QZ_BENCH_ITERATIONS set every benchmark runs exactly that many iterations, so
// that an instruction count (callgrind) divides into a count per order.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_order.pb.h"
#include "orders/Order.h"
#include "stream/DOVFactoryRegistry.h"
#include "stream/FasterStreamContext.h"
#include "stream/StreamContext.h"

using namespace qz_stream_ns;
using qz_core_ns::Order;

namespace {

template <size_t N>
void Put(char (&field)[N], const char* text) {
    std::strncpy(field, text, N);
}

// A working order as a gateway reports it.
Order MakeOrder() {
    Order o;
    auto& b = o.Fields();
    b.order_status = 8202;
    b.order_action = 'A';
    b.order_action_orig = 'A';
    b.order_type = 'L';
    b.order_restrict = ' ';
    b.buy_sell = 'B';
    b.m_firstSourceAppliedToOrder = 2;
    b.order_qty = 25;
    b.exec_qty = 5;
    b.fill_qty = 5;
    b.wrk_qty = 20;
    b.limit_prc = 1850025;
    b.order_no = 77001234567;
    b.order_key = 991122334455;
    b.order_flags = 256;
    b.acct = 3;
    b.iSession = 4;
    b.order_submit_date = qz_coreutils_ns::QZDate(27, 12, 2026);
    b.order_submit_time = qz_coreutils_ns::QZTime(9, 30, 15, 123);
    b.order_date = b.order_submit_date;
    b.time_sent = b.order_submit_time;
    b.date_received = b.order_submit_date;
    b.time_received = qz_coreutils_ns::QZTime(9, 30, 15, 125);
    Put(b.site_order_key, "SK-0001234");
    Put(b.clearing_mbr, "CLR01");
    Put(b.m_exchangeClearingAccount, "ACC-4711");
    Put(b.m_freeText, "desk 4");
    Put(b.cntr_member, "XMBR");
    Put(b.cntr_group, "XG");
    Put(b.cntr_trader, "XTRD01");
    Put(b.exchange_order_id, "XO-000000123456");
    b.orderSourcesMask = 0x2004;
    b.orderSource = 2;
    o.SetQZDetailsMGT("MBR01", "GRP", "TRADER01");
    o.SetExchangeDetailsMGT("XMBR", "XG", "XTRD01");
    o.Routing().m_caretakerIdentifier = 4001;
    Put(o.srs.BlockData().seriesKey, "FDAX DEC26 18500 C");
    Put(o.srs.BlockData().seriesName, "FDAX 18500 C");
    Put(o.srs.BlockData().currency_code, "EUR");
    o.srs.BlockData().strike = 18500;
    o.srs.BlockData().precision = 100;
    o.srs.BlockData().decimals = 2;
    o.exchTransNo = "T-7781";
    o.user_name = "trader01";
    return o;
}

qzbench::OrderRecord MakeProtoOrder() {
    const Order o = MakeOrder();
    const auto& b = o.Fields();
    qzbench::OrderRecord p;
    auto* s = p.mutable_srs();
    s->set_series_key(o.srs.BlockData().seriesKey);
    s->set_series_name(o.srs.BlockData().seriesName);
    s->set_currency(o.srs.BlockData().currency_code);
    s->set_strike(o.srs.BlockData().strike);
    s->set_precision(o.srs.BlockData().precision);
    s->set_decimals(o.srs.BlockData().decimals);
    s->set_comb_code(o.srs.BlockData().comb_code);
    s->set_call_put(o.srs.BlockData().callput);
    auto* r = p.mutable_routing();
    r->set_own_member(o.GetOwnMember());
    r->set_own_group(o.GetOwnGroup());
    r->set_own_trader(o.GetOwnTrader());
    r->set_exchange_member(o.GetExchangeMember());
    r->set_exchange_group(o.GetExchangeGroup());
    r->set_exchange_trader(o.GetExchangeTrader());
    r->set_caretaker(o.Routing().m_caretakerIdentifier);
    p.set_order_status(b.order_status);
    p.set_order_action(b.order_action);
    p.set_order_action_orig(b.order_action_orig);
    p.set_order_type(b.order_type);
    p.set_order_restrict(b.order_restrict);
    p.set_buy_sell(b.buy_sell);
    p.set_price_check(b.price_check);
    p.set_approve_flag(b.approve_flag);
    p.set_open_close(b.open_close);
    p.set_first_source(b.m_firstSourceAppliedToOrder);
    p.set_order_qty(b.order_qty);
    p.set_exec_qty(b.exec_qty);
    p.set_fill_qty(b.fill_qty);
    p.set_intended_qty(b.intended_qty);
    p.set_wrk_qty(b.wrk_qty);
    p.set_limit_prc(b.limit_prc);
    p.set_stop_prc(b.stop_prc);
    p.set_order_no(b.order_no);
    p.set_order_key(b.order_key);
    p.set_order_flags(b.order_flags);
    p.set_acct(b.acct);
    p.set_fee_code(b.fee_code);
    p.set_handling(b.handling);
    p.set_session(b.iSession);
    for (auto [date, time, pd, pt] : {std::tuple{&b.order_submit_date, &b.order_submit_time, p.mutable_order_submit_date(),
                                                 p.mutable_order_submit_time()},
                                      std::tuple{&b.order_date, &b.time_sent, p.mutable_order_date(), p.mutable_time_sent()},
                                      std::tuple{&b.date_received, &b.time_received, p.mutable_date_received(),
                                                 p.mutable_time_received()}}) {
        pd->set_day(date->day);
        pd->set_month(date->month);
        pd->set_year(date->year);
        pt->set_millisecond(time->milliseconds);
        pt->set_second(time->second);
        pt->set_minute(time->minute);
        pt->set_hour(time->hour);
    }
    p.set_site_order_key(b.site_order_key);
    p.set_clearing_mbr(b.clearing_mbr);
    p.set_exchange_clearing_account(b.m_exchangeClearingAccount);
    p.set_free_text(b.m_freeText);
    p.set_cntr_member(b.cntr_member);
    p.set_cntr_group(b.cntr_group);
    p.set_cntr_trader(b.cntr_trader);
    p.set_exchange_order_id(b.exchange_order_id);
    p.set_order_source(b.orderSource);
    p.set_order_sources_mask(b.orderSourcesMask);
    p.set_value448(b.value448);
    p.set_value249(b.value249);
    p.set_exch_trans_no(o.exchTransNo);
    p.set_user_name(o.user_name);
    return p;
}

std::string FastImage(Order& order) {
    FastStreamBuffer buffer(0, true);
    FasterStreamContext ctx(buffer);
    order.FasterWrite(ctx);
    return buffer.ToString();
}

std::string NamedImage(Order& order) {
    FastStreamBuffer buffer(0, true);
    StreamContext ctx(buffer, true);
    ctx.WriteStreamable("order", order);
    return buffer.ToString();
}

void BM_Order_Fast_Encode(benchmark::State& state) {
    Order order = MakeOrder();
    FastStreamBuffer buffer(4096, true);
    for (auto _ : state) {
        buffer.Empty();
        FasterStreamContext ctx(buffer);
        order.FasterWrite(ctx);
        benchmark::DoNotOptimize(buffer.Data());
    }
    state.counters["bytes"] = buffer.Length();
}

// The fast form carries its class code right after the tag: the registry makes the record.
void BM_Order_Fast_DecodeNew(benchmark::State& state) {
    Order order = MakeOrder();
    const std::string image = FastImage(order);
    for (auto _ : state) {
        uint16_t code = 0;
        std::memcpy(&code, image.data() + 4, 2);
        Streamable* record = DOVFactoryRegistry::CreateObject(VerClsId(code));
        FastStreamBuffer in(image.data(), static_cast<uint32_t>(image.size()));
        FasterStreamContext ctx(in);
        record->FasterRead(ctx);
        benchmark::DoNotOptimize(record);
        DOVFactoryRegistry::DestroyObject(record);
    }
}

void BM_Order_Fast_DecodeInto(benchmark::State& state) {
    Order order = MakeOrder();
    const std::string image = FastImage(order);
    Order target;
    for (auto _ : state) {
        FastStreamBuffer in(image.data(), static_cast<uint32_t>(image.size()));
        FasterStreamContext ctx(in);
        target.FasterRead(ctx);
        benchmark::DoNotOptimize(&target);
    }
}

void BM_Order_Named_Encode(benchmark::State& state) {
    Order order = MakeOrder();
    FastStreamBuffer buffer(4096, true);
    for (auto _ : state) {
        StreamContext ctx(buffer, true);
        ctx.WriteStreamable("order", order);
        benchmark::DoNotOptimize(buffer.Data());
    }
    state.counters["bytes"] = buffer.Length();
}

void BM_Order_Named_DecodeNew(benchmark::State& state) {
    Order order = MakeOrder();
    const std::string image = NamedImage(order);
    for (auto _ : state) {
        FastStreamBuffer in(image.data(), static_cast<uint32_t>(image.size()));
        StreamContext ctx(in, false);
        FactoryCreatedObject created = DOVFactoryRegistry::CreateFromStream(ctx);
        benchmark::DoNotOptimize(created.Object());
        created.Release();
    }
}

void BM_Order_Named_DecodeInto(benchmark::State& state) {
    Order order = MakeOrder();
    const std::string image = NamedImage(order);
    Order target;
    for (auto _ : state) {
        FastStreamBuffer in(image.data(), static_cast<uint32_t>(image.size()));
        StreamContext ctx(in, false);
        ctx.ReadRecord(target);
        benchmark::DoNotOptimize(&target);
    }
}

void BM_Protobuf_Order_Encode(benchmark::State& state) {
    const qzbench::OrderRecord message = MakeProtoOrder();
    std::string out;
    for (auto _ : state) {
        out.clear();
        message.SerializeToString(&out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}

void BM_Protobuf_Order_DecodeNew(benchmark::State& state) {
    const std::string wire = MakeProtoOrder().SerializeAsString();
    for (auto _ : state) {
        qzbench::OrderRecord parsed;
        parsed.ParseFromArray(wire.data(), static_cast<int>(wire.size()));
        benchmark::DoNotOptimize(&parsed);
    }
}

void BM_Protobuf_Order_DecodeInto(benchmark::State& state) {
    const std::string wire = MakeProtoOrder().SerializeAsString();
    qzbench::OrderRecord parsed;
    for (auto _ : state) {
        parsed.ParseFromArray(wire.data(), static_cast<int>(wire.size()));
        benchmark::DoNotOptimize(&parsed);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const struct {
        const char* name;
        void (*run)(benchmark::State&);
    } benchmarks[] = {
        {"Order_Fast_Encode", BM_Order_Fast_Encode},         {"Protobuf_Order_Encode", BM_Protobuf_Order_Encode},
        {"Order_Named_Encode", BM_Order_Named_Encode},       {"Order_Fast_DecodeNew", BM_Order_Fast_DecodeNew},
        {"Protobuf_Order_DecodeNew", BM_Protobuf_Order_DecodeNew}, {"Order_Named_DecodeNew", BM_Order_Named_DecodeNew},
        {"Order_Fast_DecodeInto", BM_Order_Fast_DecodeInto}, {"Protobuf_Order_DecodeInto", BM_Protobuf_Order_DecodeInto},
        {"Order_Named_DecodeInto", BM_Order_Named_DecodeInto},
    };
    const char* fixed = std::getenv("QZ_BENCH_ITERATIONS");
    for (const auto& b : benchmarks) {
        auto* registered = benchmark::RegisterBenchmark(b.name, b.run);
        if (fixed != nullptr) registered->Iterations(std::strtoll(fixed, nullptr, 10));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
