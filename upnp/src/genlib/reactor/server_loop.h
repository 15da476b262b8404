// server_loop.h - the mini server's running loop, as other parts of the
// library reach it.
//
// While the mini server runs, its reactor is attached here: the web
// server's senders, the uploads and the workers that finish an answer post
// their tasks to it.  Detach (the mini server's stop) refuses further posts;
// the stop hooks then run on the loop's thread so that every part cuts what
// it still holds on the loop (slow readers, uploads).
//
// The descriptor budget of everything the loop holds is owned here as well:
// each part takes its share (ServerLoopTakeDescriptors) before it keeps a
// descriptor on the loop and gives it back when it closes it.
#ifndef KORVANE_GENLIB_REACTOR_SERVER_LOOP_H
#define KORVANE_GENLIB_REACTOR_SERVER_LOOP_H

#include "genlib/reactor/reactor.h"

// Any thread: posts task to the running loop.  UPNP_E_SUCCESS, or
// UPNP_E_INVALID_PARAM (no loop runs, or it is stopping) and
// UPNP_E_OUTOF_MEMORY with the task still the caller's.
int ServerLoopPost(const ReactorTask &task);

// True while a loop is attached.
bool ServerLoopRunning();

// The mini server's side: attaches its reactor (before Run) and detaches it
// (after Run has returned; the stop hooks have run by then).
void ServerLoopAttach(Reactor *reactor);
void ServerLoopDetach();

// Loop thread: the attached reactor (null when none).
Reactor *ServerLoopReactor();

// Whether the calling thread runs one of the mini server's loops (the
// attached one or another that reads requests): such a thread never waits
// for a peer.  Each loop marks its thread while it runs.
bool ServerLoopOnLoopThread();
void ServerLoopMarkThread(bool on_loop);

// Registers hook (idempotent) to run on the loop's thread when it stops,
// after its last batch.
void ServerLoopAddStopHook(void (*hook)());
// The mini server's loop, as it ends: runs the stop hooks.
void ServerLoopRunStopHooks();

// The descriptor budget of the loops: what one part may hold.  Kinds:
enum ServerLoopDescriptorUse {
  kLoopIntake = 0,    // connections being read (the intake's own bound)
  kLoopSenders = 1,   // answers being written, two descriptors each at most
  kLoopDelivery = 2,  // event delivery connections (taken by that part)
  kLoopUses = 3,
};
// The share of the process's descriptor limit a kind may hold: half for the
// intake, a quarter each for the senders and the delivery.
int ServerLoopDescriptorShare(ServerLoopDescriptorUse use);
// Takes count descriptors of use's share: true, or false when the share is
// used up (nothing taken).  Give them back with ServerLoopGiveDescriptors.
bool ServerLoopTakeDescriptors(ServerLoopDescriptorUse use, int count);
void ServerLoopGiveDescriptors(ServerLoopDescriptorUse use, int count);
int ServerLoopDescriptorsHeld(ServerLoopDescriptorUse use);

#endif  // KORVANE_GENLIB_REACTOR_SERVER_LOOP_H
