#include "scan/cloud_query.h"

#include "engine/match_context.h"

int MapCloudVerdict(std::int32_t type, MatchContext* match, int* verdict) {
  switch (type) {
    case 1:
      *verdict = 0;
      match->kind = 0;
      return 1;
    case 2:
      *verdict = 1;
      match->kind = 1;
      return 1;
    case 3:
      if (match->level >= 1 && match->level <= 3) {
        match->kind = 2;
        match->prompt_pending = 1;
      } else {
        match->kind = 4;
        match->prompt_pending = 0;
      }
      return 0;
    case 4:
      *verdict = 0;
      match->kind = 5;
      match->prompt_pending = 1;
      return 0;
    case 5:
      *verdict = 1;
      match->kind = 6;
      match->prompt_pending = 1;
      return 0;
    default:
      return 0;
  }
}
