// The error slot of the ESE reader. Every reader function takes one as its
// last argument, accepts it and never fills it: failures are reported by the
// result alone (1 success, 0 not found or no data where a function says so,
// -1 failure). Callers pass nullptr.
#pragma once

typedef struct edb_error edb_error_t;
