// The second half of a VimboDOS run: link set-up, unlock, download of the assembled blocks,
// the listing of the brick's replies and the download status reports.
#pragma once

#include <cstdio>

#include "assemble.h"
#include "brick_download.h"
#include "blt.h"
#include "bytr.h"

namespace console {

// Walks the records of a download that ended with outcome: one line per direct command into
// listing (when given), what the brick answered to a record it did not accept to reports,
// and a line in listing for each block and command that was not sent.
void WriteListing(const KRN_COMMANDRECORD* records, const DownloadOutcome& outcome,
                  const BltBytecodeLookupTable& table, FILE* listing, FILE* reports);

// After a download that did not complete: one line on reports for the blocks of the program
// that the brick holds, one for those it does not, and one for those it may hold; a line with no
// block is left out.
void ReportHeldBlocks(const KRN_COMMANDRECORD* records, const DownloadOutcome& outcome, FILE* reports);

// Downloads blocks to the brick and lists the replies into listing (may be null; closed
// here, listingName names it in messages). Returns the exit status.
int DownloadAndList(BlockList blocks, const BltBytecodeLookupTable& table, FILE* listing,
                    const char* listingName);

}  // namespace console
