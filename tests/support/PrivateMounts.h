#pragma once
// Mount namespaces for tests that meet the per-user lock: its folder follows from the user id
// alone, so test runs of one user would otherwise all meet at the same lock.

// Moves the calling process into a mount namespace of its own whose mounts do not reach the
// parent's: as root directly, otherwise inside a user namespace that maps the user to itself.
// The process must not have started threads. False when neither can be made.
bool EnterPrivateMountNamespace();

// Once per process: enters a mount namespace of its own in which the user's lock folder is an
// empty folder of the user's, so the programs that the process starts afterwards lock only
// against each other. False when that cannot be done.
bool UsePrivateLockFolder();
