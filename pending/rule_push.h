// Placeholder of the rule push to the drivers: the privilege matrix, file items and engine
// rules are not packed yet, so nothing is sent.
#pragma once

class CBulwark;

inline void PushRulesToDriver(CBulwark* /*engine*/) {}
