// SPDX-License-Identifier: MIT
// The desktop's other media players, paused while our music plays and
// resumed when it stops. Only the players this object paused are ever
// resumed; one that was paused already, or that the user started again, is
// left as it is. Calls may come from a download's worker thread (start of
// playback) and from the main thread (stop).
#pragma once

class NBOtherPlayers {
public:
    virtual ~NBOtherPlayers() = default;
    // Pauses every other player that is playing and remembers it.
    virtual void pausePlaying() = 0;
    // Resumes the remembered players that are no longer playing, then forgets them all.
    virtual void resumePaused() = 0;
};
