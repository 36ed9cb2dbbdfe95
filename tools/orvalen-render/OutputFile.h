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

// Fails when target is the input, is a folder, sits in a missing folder, or exists and overwriting
// is not allowed. what names the file in the message ("output", "state file").
juce::Result checkWritable (const juce::File& target,
                            const juce::File& input,
                            bool overwrite,
                            const juce::String& what);

// A file written under a hidden temporary name beside its target and renamed over the target once
// complete, so that an interrupted run never leaves a truncated file under the target's name. A
// linked target stays a link: the file it points to is the one replaced, and keeps its permissions.
// The temporary is removed when this object goes away uncommitted, and on SIGINT, SIGTERM and SIGHUP.
class PendingFile
{
public:
    explicit PendingFile (const juce::File& target);
    ~PendingFile();

    const juce::File& getTemporary() const noexcept { return temporary; }

    // Renames the temporary over the target in one step.
    juce::Result commit();

    // Puts every file in place, or none: when one cannot be, those already renamed are put back as they
    // were. SIGINT, SIGTERM and SIGHUP wait until it is done.
    static juce::Result commitAll (const std::vector<PendingFile*>& files);

private:
    void release() noexcept;

    juce::File target;
    juce::File temporary;
    int signalSlot = -1;
    bool committed = false;

    JUCE_DECLARE_NON_COPYABLE (PendingFile)
};

} // namespace orvalen::render
