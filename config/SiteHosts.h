#pragma once
// Site settings that name the hosts a peer role is taken from (the hosts that may serve the
// configuration file, the site's login servers), and the host a message really came from.
//
// A host is where a message came from as the daemon tells it, never an address a message
// names. A setting lists IPv4 addresses in dotted form, separated by commas, blanks or
// semicolons. Not set: any host but this one may play the role (a peer on this host can
// announce anything). Set: only the hosts listed, this host too when listed. A value that lists
// no host, or holds a word that is no IPv4 address, lets no host play it; one line says why,
// once for each such value.
#include <cstdint>
#include <string>

// Whether the setting lets the host (network byte order) play its role; why not, when it does not.
bool SiteAllowsHost(const char* key, uint32_t address, std::string& why);

// Whether a record that describes the host it names (a server's status or parameters) is
// believed: only when it came from that host (as SendingHostOf gives it). Why not, when it is not.
bool ComesFromHostItNames(uint32_t named, uint32_t from, std::string& why);

// The host (network byte order) a message came from, from the daemon's sending-host stamp: the
// stamp, or this host's address for a message published on this host (stamp 0).
uint32_t SendingHostOf(uint32_t stamp);

// The same for the message whose data handler runs on the calling thread.
uint32_t HandledMessageHost();

// This host's address (network byte order).
uint32_t ThisHostAddress();
