// WhiteListDriverHandler: turns a decided event into white-list or black-list entries for the
// drivers. The rule's "wlist" (white entries, for allowed events only) or "wblist" (white or
// black by the verdict) names, per monitor item, entries that are compared with the event's
// subject or object; the wid ranges of the entries that fit go to every driver in one rule
// packet, behind the process they were compared with. It decides nothing.
#pragma once

#include <cstdint>

class CommonTlv;
class HipsRule;
class PackCommonTlvMgr;
struct HipsEvent;
struct MatchContext;
struct MonitorItem;

// Packet kinds: entries that allow or that block.
constexpr std::uint16_t kWhiteListPacketBlack = 0;
constexpr std::uint16_t kWhiteListPacketWhite = 1;

// Fills `packer` with the records of this decision and builds the packet: its length with its
// address in *packet (owned by the packer), or 0 when nothing is to be sent. Reads the post-pass
// verdict and the object set of `match`; the switch gate is the handler's.
std::uint32_t BuildWhiteListPacket(const HipsRule* rule, const MonitorItem* item, MatchContext* match,
                                   PackCommonTlvMgr* packer, std::uint8_t** packet);

// The HipsRuleHandler of {6BC571D5-61E4-4673-9E3D-535225D22383}; `context` is the engine. Acts
// only while switch 8100 is on; sends through the engine's driver manager (none during or after
// Stop: nothing is sent). Always 0.
int WhiteListDriverHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                           MatchContext* match);
