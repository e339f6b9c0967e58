// Encode and decode of a small record (Tick) and of a record of 30 fields with strings and an
// attachment, in the record stream and in Protocol Buffers, side by side.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench_records.pb.h"
#include "stream/ClassRegistration.h"
#include "stream/CoreClass.h"
#include "stream/DOVFactoryRegistry.h"
#include "stream/StreamContext.h"

using namespace qz_stream_ns;

namespace {

class Tick : public CoreClass {
public:
    StreamContext& Stream(StreamContext& ctx, int mode) override {
        CoreClass::Stream(ctx, mode);
        if (mode == kStreamWrite) {
            ctx.WriteInt("price", price);
            ctx.WriteInt("ticks", ticks);
        } else {
            ctx.ReadInt(price);
            ctx.ReadInt(ticks);
        }
        return ctx;
    }
    VerClsId GetVerClsId() const override;
    int32_t price = 0;
    int32_t ticks = 0;
};
QZ_DEFINE_VERCLSID(Tick, 225, "Tick")

class Order : public CoreClass {
public:
    StreamContext& Stream(StreamContext& ctx, int mode) override {
        CoreClass::Stream(ctx, mode);
        if (mode == kStreamWrite) {
            ctx.WriteCharArray("trader", trader);
            ctx.WriteCharArray("account", account);
            ctx.WriteString("series", series);
            ctx.WriteString("text", text);
            ctx.WriteCharArray("exchangeOrderId", exchangeOrderId);
            ctx.WriteCharArray("clientOrderId", clientOrderId);
            ctx.WriteInt("exchange", exchange);
            ctx.WriteInt("orderType", orderType);
            ctx.WriteInt("side", side);
            ctx.WriteInt("validity", validity);
            ctx.WriteIntCompressed("price", price);
            ctx.WriteUIntCompressed("quantity", quantity);
            ctx.WriteUIntCompressed("filled", filled);
            ctx.WriteUIntCompressed("remaining", remaining);
            ctx.WriteInt64Compressed("orderNumber", orderNumber);
            ctx.WriteInt64Compressed("timestamp", timestamp);
            ctx.WriteUInt64("sequence", sequence);
            ctx.WriteBool("isQuote", isQuote);
            ctx.WriteBool("isTest", isTest);
            ctx.WriteInt("status", status);
            ctx.WriteUInt("connectionId", connectionId);
            ctx.WriteInt("requestId", requestId);
            ctx.WriteIntCompressed("stopPrice", stopPrice);
            ctx.WriteUIntCompressed("peak", peak);
            ctx.WriteInt("openClose", openClose);
            ctx.WriteInAddr("memberAddress", memberAddress);
            ctx.WriteCharArray("giveUp", giveUp);
            ctx.WriteString("freeText", freeText);
            ctx.WriteInt("currency", currency);
        } else {
            ctx.ReadCharArray(trader);
            ctx.ReadCharArray(account);
            ctx.ReadString(series);
            ctx.ReadString(text);
            ctx.ReadCharArray(exchangeOrderId);
            ctx.ReadCharArray(clientOrderId);
            ctx.ReadInt(exchange);
            ctx.ReadInt(orderType);
            ctx.ReadInt(side);
            ctx.ReadInt(validity);
            ctx.ReadIntCompressed(price);
            ctx.ReadUIntCompressed(quantity);
            ctx.ReadUIntCompressed(filled);
            ctx.ReadUIntCompressed(remaining);
            ctx.ReadInt64Compressed(orderNumber);
            ctx.ReadInt64Compressed(timestamp);
            ctx.ReadUInt64(sequence);
            ctx.ReadBool(isQuote);
            ctx.ReadBool(isTest);
            ctx.ReadInt(status);
            ctx.ReadUInt(connectionId);
            ctx.ReadInt(requestId);
            ctx.ReadIntCompressed(stopPrice);
            ctx.ReadUIntCompressed(peak);
            ctx.ReadInt(openClose);
            ctx.ReadInAddr(memberAddress);
            ctx.ReadCharArray(giveUp);
            ctx.ReadString(freeText);
            ctx.ReadInt(currency);
        }
        return ctx;
    }
    VerClsId GetVerClsId() const override;

    char trader[16] = "TRADER01";
    char account[16] = "ACC-4711";
    std::string series = "FDAX DEC26 18500 C";
    std::string text = "limit order from the desk";
    char exchangeOrderId[32] = "XO-000000123456";
    char clientOrderId[32] = "CO-98765";
    int32_t exchange = 12;
    int32_t orderType = 2;
    int32_t side = 1;
    int32_t validity = 0;
    int32_t price = 1850025;
    uint32_t quantity = 25;
    uint32_t filled = 5;
    uint32_t remaining = 20;
    int64_t orderNumber = 77001234567;
    int64_t timestamp = 1798372800123;
    uint64_t sequence = 991;
    bool isQuote = false;
    bool isTest = true;
    int32_t status = 3;
    uint32_t connectionId = 4001;
    int32_t requestId = 17;
    int32_t stopPrice = 0;
    uint32_t peak = 10;
    int32_t openClose = 'O';
    in_addr memberAddress{0x0401A8C0};
    char giveUp[12] = "GU01";
    std::string freeText = "no comment";
    int32_t currency = 978;
};
QZ_DEFINE_VERCLSID(Order, 159, "Order")

QZ_REGISTER_RECORD_CLASS(BenchTick, 225, "Tick", DOVFactory<Tick>)
QZ_REGISTER_RECORD_CLASS(BenchOrder, 159, "Order", DOVFactory<Order>)

const std::string kAttachment(64, 'a');

Order MakeOrder() {
    Order order;
    order.SetAttachment(17, kAttachment);
    return order;
}

qzbench::Order MakeProtoOrder() {
    Order o;
    qzbench::Order p;
    auto* a = p.add_attachments();
    a->set_key(17);
    a->set_value(kAttachment);
    p.set_trader(o.trader);
    p.set_account(o.account);
    p.set_series(o.series);
    p.set_text(o.text);
    p.set_exchange_order_id(o.exchangeOrderId);
    p.set_client_order_id(o.clientOrderId);
    p.set_exchange(o.exchange);
    p.set_order_type(o.orderType);
    p.set_side(o.side);
    p.set_validity(o.validity);
    p.set_price(o.price);
    p.set_quantity(o.quantity);
    p.set_filled(o.filled);
    p.set_remaining(o.remaining);
    p.set_order_number(o.orderNumber);
    p.set_timestamp(o.timestamp);
    p.set_sequence(o.sequence);
    p.set_is_quote(o.isQuote);
    p.set_is_test(o.isTest);
    p.set_status(o.status);
    p.set_connection_id(o.connectionId);
    p.set_request_id(o.requestId);
    p.set_stop_price(o.stopPrice);
    p.set_peak(o.peak);
    p.set_open_close(o.openClose);
    p.set_member_address(o.memberAddress.s_addr);
    p.set_give_up(o.giveUp);
    p.set_free_text(o.freeText);
    p.set_currency(o.currency);
    return p;
}

template <class Record>
void StreamEncode(benchmark::State& state, Record& record) {
    FastStreamBuffer buffer(1024, true);
    for (auto _ : state) {
        StreamContext ctx(buffer, true);
        record.Stream(ctx, kStreamWrite);
        benchmark::DoNotOptimize(buffer.Data());
    }
    state.counters["bytes"] = buffer.Length();
}

template <class Record>
void StreamDecode(benchmark::State& state, Record& record) {
    FastStreamBuffer buffer(1024, true);
    {
        StreamContext ctx(buffer, true);
        record.Stream(ctx, kStreamWrite);
    }
    for (auto _ : state) {
        FastStreamBuffer in(buffer.Data(), buffer.Length());
        StreamContext ctx(in, false);
        FactoryCreatedObject created = DOVFactoryRegistry::CreateFromStream(ctx);
        benchmark::DoNotOptimize(created.Object());
        created.Release();
    }
}

// Reading into an object that already exists (a receiver that reuses its records).
template <class Record>
void StreamDecodeInto(benchmark::State& state, Record& record) {
    FastStreamBuffer buffer(1024, true);
    {
        StreamContext ctx(buffer, true);
        record.Stream(ctx, kStreamWrite);
    }
    Record target;
    for (auto _ : state) {
        FastStreamBuffer in(buffer.Data(), buffer.Length());
        StreamContext ctx(in, false);
        ctx.ReadRecord(target);
        benchmark::DoNotOptimize(&target);
    }
}

template <class Message>
void ProtoDecodeInto(benchmark::State& state, const Message& message) {
    const std::string wire = message.SerializeAsString();
    Message parsed;
    for (auto _ : state) {
        parsed.ParseFromArray(wire.data(), static_cast<int>(wire.size()));
        benchmark::DoNotOptimize(&parsed);
    }
}

template <class Message>
void ProtoEncode(benchmark::State& state, const Message& message) {
    std::string out;
    for (auto _ : state) {
        out.clear();
        message.SerializeToString(&out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}

template <class Message>
void ProtoDecode(benchmark::State& state, const Message& message) {
    const std::string wire = message.SerializeAsString();
    for (auto _ : state) {
        Message parsed;
        parsed.ParseFromArray(wire.data(), static_cast<int>(wire.size()));
        benchmark::DoNotOptimize(&parsed);
    }
}

void BM_Stream_Tick_Encode(benchmark::State& state) {
    Tick tick;
    tick.price = 100;
    tick.ticks = 1;
    StreamEncode(state, tick);
}
void BM_Stream_Tick_Decode(benchmark::State& state) {
    Tick tick;
    tick.price = 100;
    tick.ticks = 1;
    StreamDecode(state, tick);
}
void BM_Protobuf_Tick_Encode(benchmark::State& state) {
    qzbench::Tick tick;
    tick.set_price(100);
    tick.set_ticks(1);
    ProtoEncode(state, tick);
}
void BM_Protobuf_Tick_Decode(benchmark::State& state) {
    qzbench::Tick tick;
    tick.set_price(100);
    tick.set_ticks(1);
    ProtoDecode(state, tick);
}
void BM_Stream_Tick_DecodeInto(benchmark::State& state) {
    Tick tick;
    tick.price = 100;
    tick.ticks = 1;
    StreamDecodeInto(state, tick);
}
void BM_Protobuf_Tick_DecodeInto(benchmark::State& state) {
    qzbench::Tick tick;
    tick.set_price(100);
    tick.set_ticks(1);
    ProtoDecodeInto(state, tick);
}
void BM_Stream_Order30_DecodeInto(benchmark::State& state) {
    Order order = MakeOrder();
    StreamDecodeInto(state, order);
}
void BM_Protobuf_Order30_DecodeInto(benchmark::State& state) { ProtoDecodeInto(state, MakeProtoOrder()); }
void BM_Stream_Order30_Encode(benchmark::State& state) {
    Order order = MakeOrder();
    StreamEncode(state, order);
}
void BM_Stream_Order30_Decode(benchmark::State& state) {
    Order order = MakeOrder();
    StreamDecode(state, order);
}
void BM_Protobuf_Order30_Encode(benchmark::State& state) { ProtoEncode(state, MakeProtoOrder()); }
void BM_Protobuf_Order30_Decode(benchmark::State& state) { ProtoDecode(state, MakeProtoOrder()); }

BENCHMARK(BM_Stream_Tick_Encode);
BENCHMARK(BM_Protobuf_Tick_Encode);
BENCHMARK(BM_Stream_Tick_Decode);
BENCHMARK(BM_Protobuf_Tick_Decode);
BENCHMARK(BM_Stream_Tick_DecodeInto);
BENCHMARK(BM_Protobuf_Tick_DecodeInto);
BENCHMARK(BM_Stream_Order30_Encode);
BENCHMARK(BM_Protobuf_Order30_Encode);
BENCHMARK(BM_Stream_Order30_Decode);
BENCHMARK(BM_Protobuf_Order30_Decode);
BENCHMARK(BM_Stream_Order30_DecodeInto);
BENCHMARK(BM_Protobuf_Order30_DecodeInto);

}  // namespace

BENCHMARK_MAIN();
