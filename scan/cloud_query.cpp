#include "scan/cloud_query.h"

#include "engine/match_context.h"

int MapCloudVerdict(std::int32_t type, MatchContext* match, int* verdict) {
  switch (type) {
    case 1:
      *verdict = 0;
      match->kind = kMatchAllowed;
      return 1;
    case 2:
      *verdict = 1;
      match->kind = kMatchBlocked;
      return 1;
    case 3:
      if (match->level >= 1 && match->level <= 3) {
        match->kind = kMatchPrompt;
        match->prompt_pending = 1;
      } else {
        match->kind = kMatchUndecided;
        match->prompt_pending = 0;
      }
      return 0;
    case 4:
      *verdict = 0;
      match->kind = kMatchNotifyTip;
      match->prompt_pending = 1;
      return 0;
    case 5:
      *verdict = 1;
      match->kind = kMatchNotifyTipBlock;
      match->prompt_pending = 1;
      return 0;
    default:
      return 0;
  }
}
