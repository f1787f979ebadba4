// The second half of a VimboDOS run: link set-up, unlock, download of the assembled blocks,
// the listing of the brick's replies and the download status reports.
#pragma once

#include <cstdio>

#include "assemble.h"
#include "blt.h"
#include "bytr.h"

namespace console {

// Walks the sent records: one line per direct command into listing (when given), and the
// download status of every header and chunk to reports. True when any status is an error.
bool WriteListing(const KRN_COMMANDRECORD* records, const BltBytecodeLookupTable& table,
                  FILE* listing, FILE* reports);

// Downloads blocks to the brick and lists the replies into listing (may be null; closed
// here, listingName names it in messages). Returns the exit status.
int DownloadAndList(BlockList blocks, const BltBytecodeLookupTable& table, FILE* listing,
                    const char* listingName);

}  // namespace console
