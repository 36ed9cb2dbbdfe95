#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace orvalen::render
{

// True when both paths name the same existing file, through links and other spellings too.
bool isSameFile (const juce::File& a, const juce::File& b);

// The file that writing to target replaces: links followed to their end, the folder's path resolved.
juce::File resolvedTarget (const juce::File& target);

// True when writing to a and to b would land on the same file, whether or not it exists yet.
bool isSameTarget (const juce::File& a, const juce::File& b);

// Fails when target is the input, sits in a missing folder, is something the renderer never replaces (a
// folder, a link to anything but a regular file, a block device, a socket), or is a regular file that
// exists and overwriting is not allowed. A character device or FIFO is written in place, so it passes
// unless inPlaceAllowed is false. what names the file in the message ("output", "state file").
juce::Result checkWritable (const juce::File& target,
                            const juce::File& input,
                            bool overwrite,
                            const juce::String& what,
                            bool inPlaceAllowed = true);

// The signals on which the program removes its temporaries before it ends, back to their default in a
// process of its own (the decoder), which has no temporaries to remove.
void restoreDefaultSignals();

// Writes all of the bytes to the descriptor, through interruptions; false when they cannot be.
bool writeAll (int descriptor, const void* data, std::size_t size);

// True when target is an existing character device or FIFO, which is written in place.
bool isWrittenInPlace (const juce::File& target);

// A file being written. A regular file (new, or replaced with --force, also through a link) is written
// under a hidden temporary name beside it, made new for this run, and renamed over it once complete, so
// that an interrupted run never leaves a truncated file under the target's name: the temporary is removed
// when this object goes away uncommitted, and by every signal that ends the program. A linked target
// stays a link: the file it points to is the one replaced, and keeps its permissions. A character device
// or FIFO (/dev/null, a pipe) is never removed or replaced: the file is made in an unnamed temporary,
// which no way out of the program leaves behind, and copied into it in place once complete, so that a
// reader gets the whole file with its header filled in, or nothing.
class PendingFile
{
public:
    explicit PendingFile (const juce::File& target);
    ~PendingFile();

    // Opens the temporary that is written.
    juce::Result open();

    // The open descriptor, until commit or destruction; writing through it is the caller's.
    int descriptor() const noexcept { return fd; }

    bool writesInPlace() const noexcept { return inPlace; }

    // The named temporary, for reading it back; empty when written in place.
    const juce::File& getTemporary() const noexcept { return temporary; }

    // Writes all of the bytes; false when they cannot be.
    bool writeAll (const void* data, std::size_t size);

    // Closes the descriptor and renames the temporary over the target in one step, or copies it into the
    // device or FIFO.
    juce::Result commit();

    // Puts every file in place, or none: when one cannot be, those already renamed are put back as they
    // were. The signals that end the program wait until it is done.
    static juce::Result commitAll (const std::vector<PendingFile*>& files);

private:
    // Hands the path to the signal handler, which removes it if the program ends first; false when
    // every slot is in use.
    bool watch (const juce::File& file);
    void release() noexcept;
    void closeDescriptor() noexcept;
    juce::Result copyInPlace();

    bool inPlace = false;
    juce::File target;
    juce::File temporary;
    int fd = -1;
    int signalSlot = -1;
    bool committed = false;

    JUCE_DECLARE_NON_COPYABLE (PendingFile)
};

} // namespace orvalen::render
