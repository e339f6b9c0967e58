#pragma once
#include <string>

#include "stream/DOVFactoryRegistry.h"

namespace qz_stream_ns {

// One start-up registration: a new factory of the class, its code and its name. The
// factory arguments are those of the factory's constructor (a pooling factory's initial
// pool size).
template <class Factory, class... Args>
bool RegisterRecordClass(int code, const char* name, Args... args) {
    return DOVFactoryRegistry::RegisterFactory(code, std::string(name), new Factory(args...));
}

}  // namespace qz_stream_ns

// The registration statement of a record class, placed at namespace scope in the module
// that defines the class (and in every module that carries the class's registration). The
// flag it initialises is read by nothing. Every record issue registers its classes this way:
//   QZ_REGISTER_RECORD_CLASS(Tick, 225, "Tick", qz_stream_ns::DOVFactory<Tick>);
//   QZ_REGISTER_RECORD_CLASS(PriceBurst, 149, "PriceBurst", qz_stream_ns::DOVPoolingFactory<PriceBurst>, 1);
#define QZ_REGISTER_RECORD_CLASS(tag, code, name, ...)                                   \
    namespace {                                                                         \
    [[maybe_unused]] const bool g_qzRegistered_##tag =                                  \
        ::qz_stream_ns::RegisterRecordClass<__VA_ARGS__>(code, name);                   \
    }
