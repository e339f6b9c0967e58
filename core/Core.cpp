// Core message records and envelopes: the library's own translation unit.
namespace qz_core_ns {}
