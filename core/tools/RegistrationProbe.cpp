// A program that names one record of the library and receives others: every record class of
// the library must be known to the class registry without any call of its own.
#include <cstdio>

#include "core/Header.h"
#include "stream/DOVFactoryRegistry.h"

int main() {
    qz_core_ns::Header header;
    static_cast<void>(header);
    const unsigned codes[] = {5,   7,   9,   11,  13,  15,  17,  31,  35,  39,  43,  59,  71,  73,  85,  87,  89,  91,
                              93,  103, 113, 115, 129, 131, 145, 153, 155, 157, 171, 173, 185, 187, 191, 225, 227,
                              257, 263, 267, 269, 271, 277, 325, 333, 335, 337, 345, 347, 501, 503, 515,
                              21,  47,  61,  75,  99,  105, 117, 119, 141, 147, 149, 195, 261, 317, 513,
                              19,  41,  57,  65,  193, 259, 355, 491, 509, 519, 521, 523, 525, 527};
    int missing = 0;
    for (unsigned code : codes) {
        if (qz_stream_ns::DOVFactoryRegistry::Find(qz_stream_ns::VerClsId(static_cast<uint16_t>(code))) == nullptr) {
            std::printf("class %u is not registered\n", code);
            ++missing;
        }
    }
    for (const char* name : {"_Sbl_RUZ_Message", "RPCMethodCall", "RPCReturn", "_EAHelperMessage", "QZQAPAggregant"}) {
        if (qz_stream_ns::DOVFactoryRegistry::Find(qz_stream_ns::VerClsId(0, name)) == nullptr) {
            std::printf("class %s is not registered\n", name);
            ++missing;
        }
    }
    return missing == 0 ? 0 : 1;
}
