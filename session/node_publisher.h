// Who is on the line, for the sysop's watchers of a door that serves its
// console: the node, the caller and the speed, the minutes left, the door's
// name, local or remote, the time since the door last read a key. Handed to
// the console socket at most once a second, and only while somebody watches.
#pragma once

// Hands the session to the console socket when somebody watches and a second
// has passed since the last time. The session monitor's poll and the key
// wait call it.
void publishNodeToWatchers();
