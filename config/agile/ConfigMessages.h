#pragma once
#include <cstdint>

namespace AgileNS {

// Message ids of the configuration store.
enum : uint32_t {
    kMsgRevisionUpdate = 10000000,
    kMsgRevisionRead = 10000001,
    kMsgCannotOpen = 10000002,
    kMsgNoLocalFile = 10000003,
    kMsgEnumValue = 10000004,
    kMsgRelationLhs = 10000005,
    kMsgRelationRhs = 10000006,
    kMsgValueDropped = 10000007,
    kMsgBadLimit = 10000008,
    kMsgUnterminatedTemplate = 10000009,
    kMsgDefaultDropped = 10000010,
    kMsgDefaultConfiguration = 10000011,
    kMsgCannotReplace = 10000012,
    kMsgBadDeclaration = 10000013,
    kMsgParseFailed = 10000020,
    kMsgCannotRead = 10000021,
    kMsgCannotWrite = 10000022,
    kMsgFileCorrupt = 10000023,
    kMsgCannotModify = 10000024,
    kMsgRegistryType = 10000025,
    kMsgSetTrace = 10000031,
    kMsgGotTrace = 10000032,
    kMsgBadPort = 10000819,
    kMsgPortOutOfRange = 10000820,
    kMsgNoSchemaDefault = 10000821,
    kMsgNoMulticastGroup = 10000822,
    kMsgAddressPortMismatch = 10000823,
    kMsgAddedExchange = 10001004,
};

}  // namespace AgileNS
