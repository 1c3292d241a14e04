// The two questions the output layer puts to the caller: the ANSI probe at
// start-up and the more prompt (morePrompt of terminal/output.h reaches
// askMore once door start-up has installed it).
#pragma once

// ansiControl is 1 for a caller with graphics or a local session. Otherwise
// the probe goes to the caller (never to the local screen, which would show
// the escape bytes) and, once it has left the modem, the door waits up to
// ANSI_REPLY_TICKS for the answer through the remote key reader, which sets
// ansiControl when a cursor-position report (ESC [ row ; column R) arrives.
// A reply that is anything else is no report: ansiControl stays 0 and keys
// the caller typed meanwhile are kept, in order, for the next input.
void detectAnsi();
// The more prompt in one of morePrompt's modes (MORE_ASK, MORE_WAIT_ENTER).
void askMore(int mode);
