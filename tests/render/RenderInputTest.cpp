// orvalen-render on input files as they come from recorders, streams and other programs, good, odd and
// damaged: each either renders what the file really holds or fails with one line naming the file, within
// a memory and time limit, and leaves nothing behind but its output.
#include "AudioFiles.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/wait.h>

namespace
{

using namespace orvalen::test;
using namespace orvalen::test::audiofiles;

// This is a tenth of a second at the 48000 Hz passed to the FLAC and Ogg writers. It is also the
// default of `held`, so a cutShort case that gives no count expects the whole signal back.
constexpr int frames = 4800;

enum class Outcome
{
    exact,    // renders the whole test signal, sample for sample, and says nothing
    lossy,    // renders as many frames as the test signal has, and says nothing
    cutShort, // renders the `held` frames the file holds, exactly, with one line saying the file is cut short
    refused   // exit status 1 and one line naming the file, no output
};

// Rows of the table fill this by position, so a refused case has to write `1, 0` to reach
// `message`; the test reads neither number for a refusal. `make` is a function so that a file's
// bytes are built when its own test runs, not when the table is initialised at program start.
struct InputCase
{
    const char* name;
    const char* fileName;
    std::function<Bytes()> make;
    Outcome outcome;
    int channels = 1;
    int held = frames;        // the frames the file physically holds, for cutShort
    std::string message = {}; // part of the one line, for refused
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it the
// struct would be dumped as raw bytes.
void PrintTo (const InputCase& input, std::ostream* os)
{
    *os << input.name;
}

// The test builds its expected samples from the same `testSignal`, so file and expectation agree
// by construction. AIFF callers pass `bigEndian`, WAV callers leave it off.
Bytes samples (int channels, int count, Encoding encoding, bool bigEndian = false)
{
    return encodeSamples (testSignal (channels, count), encoding, bigEndian);
}

// Any depth other than 8, 24 or 32 gets 16-bit data, while the header still states `bits`. A case
// that needs another encoding has to replace `data` itself, as the float cases do.
WavLayout pcmWav (int channels, int count, std::uint16_t bits = 16)
{
    WavLayout layout;
    layout.channels = static_cast<std::uint32_t> (channels);
    layout.bitsPerSample = bits;
    layout.data = samples (channels, count,
                           bits == 8    ? Encoding::unsigned8
                           : bits == 24 ? Encoding::pcm24
                           : bits == 32 ? Encoding::pcm32
                                        : Encoding::pcm16);
    return layout;
}

// `change` runs on a complete layout just before it is turned into bytes. A case that alters only
// a header field therefore keeps the original samples: with `channels` set to 0 the data is still
// 4800 mono frames.
Bytes wavWith (const std::function<void (WavLayout&)>& change, int channels = 1, std::uint16_t bits = 16)
{
    auto layout = pcmWav (channels, frames, bits);
    change (layout);
    return wav (layout);
}

// The caller has to pass an `encoding` that matches `bits`, as nothing here derives one from the
// other. AIFF stores 8-bit samples signed where WAV stores them unsigned, hence signed8 in the
// 8-bit case.
AiffLayout pcmAiff (int channels, int count, std::uint16_t bits, Encoding encoding)
{
    AiffLayout layout;
    layout.channels = static_cast<std::uint16_t> (channels);
    layout.bitsPerSample = bits;
    layout.sound = samples (channels, count, encoding, true);
    return layout;
}

Bytes aiffWith (const std::function<void (AiffLayout&)>& change)
{
    auto layout = pcmAiff (1, frames, 16, Encoding::pcm16);
    change (layout);
    return aiff (layout);
}

// `count` has to be smaller than the file: a larger one would append zero bytes instead of
// cutting.
Bytes firstBytes (Bytes file, std::size_t count)
{
    file.resize (count);
    return file;
}

// EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
// value. If the file fails to load, the failure is recorded with its name and the case carries on
// with whatever `bytes` holds.
Bytes committed (const char* name)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE (juce::File (ORVALEN_AUDIO_REGRESSIONS).getChildFile (name).loadFileAsData (bytes)) << name;
    return { static_cast<const char*> (bytes.getData()), bytes.getSize() };
}

// Each `name` becomes part of a test name, so it has to be unique and made of letters, digits and
// underscores only.
const InputCase inputCases[] = {
    // Every sample encoding the renderer reads, in every container.
    { "Wav8BitUnsigned", "in.wav", [] { return wav (pcmWav (1, frames, 8)); }, Outcome::exact },
    { "Wav16Bit", "in.wav", [] { return wav (pcmWav (1, frames, 16)); }, Outcome::exact },
    { "Wav24BitStereo", "in.wav", [] { return wav (pcmWav (2, frames, 24)); }, Outcome::exact, 2 },
    { "Wav32BitInteger", "in.wav", [] { return wav (pcmWav (1, frames, 32)); }, Outcome::exact },
    { "WavFloat", "in.wav",
      []
      {
          return wavWith (
              [] (WavLayout& w)
              {
                  // Format tag 3 is IEEE float in WAV. Tag, depth and data have to change
                  // together, since the layout starts out as 16-bit integer PCM.
                  w.formatTag = 3;
                  w.bitsPerSample = 32;
                  w.data = samples (1, frames, Encoding::float32);
              });
      },
      Outcome::exact },
    { "WavDouble", "in.wav",
      []
      {
          // The layout is consistent, 64-bit float with matching data, yet the expected outcome is
          // a refusal: an encoding that is not read has to end in an error line, not in wrong
          // samples.
          return wavWith (
              [] (WavLayout& w)
              {
                  w.formatTag = 3;
                  w.bitsPerSample = 64;
                  w.data = samples (1, frames, Encoding::float64);
              });
      },
      Outcome::refused, 1, 0, "cannot read" },
    { "WavExtensible24BitStereo", "in.wav",
      []
      {
          return wavWith (
              [] (WavLayout& w)
              {
                  // 0xfffe marks the extensible format, whose header carries a speaker mask. The
                  // two bits of 0x3 are front left and front right, one for each channel.
                  w.formatTag = 0xfffe;
                  w.channelMask = 0x3;
              },
              2, 24);
      },
      Outcome::exact, 2 },
    { "Rf64", "in.wav", [] { return wavWith ([] (WavLayout& w) { w.rf64 = true; }); }, Outcome::exact },
    { "Aiff8Bit", "in.aiff", [] { return aiff (pcmAiff (1, frames, 8, Encoding::signed8)); }, Outcome::exact },
    { "Aiff24BitStereo", "in.aif", [] { return aiff (pcmAiff (2, frames, 24, Encoding::pcm24)); }, Outcome::exact, 2 },
    { "Flac16Bit", "in.flac", [] { return flac (1, 48000, frames); }, Outcome::exact },
    { "Flac24BitStereo", "in.flac", [] { return flac (2, 48000, frames, 24); }, Outcome::exact, 2 },
    // A stream written where the length could not be filled in afterwards.
    { "FlacOfUnknownLength", "in.flac",
      []
      {
          auto f = flac (1, 48000, frames);
          // Zero in the total samples field of STREAMINFO means "unknown" in the FLAC format, so
          // all 4800 frames are expected without a message about a cut.
          setFlacTotalSamples (f, 0);
          return f;
      },
      Outcome::exact },
    { "OggVorbisStereo", "in.ogg", [] { return oggVorbis (2, 48000, frames); }, Outcome::lossy, 2 },

    // Files with nothing to render.
    { "ZeroLengthFile", "in.wav", [] { return Bytes(); }, Outcome::refused, 1, 0, "cannot read" },
    { "TextNamedWav", "in.wav", [] { return Bytes ("these are not the samples you are looking for\n"); },
      Outcome::refused, 1, 0, "cannot read" },
    { "WavHeaderCutInTheFormatChunk", "in.wav", [] { return firstBytes (wav (pcmWav (1, frames)), 30); },
      Outcome::refused, 1, 0, "cannot read" },
    { "AiffHeaderCutInTheCommonChunk", "in.aiff",
      [] { return firstBytes (aiff (pcmAiff (1, frames, 16, Encoding::pcm16)), 24); }, Outcome::refused, 1, 0,
      "cannot read" },
    { "FlacHeaderCutInStreamInfo", "in.flac", [] { return firstBytes (flac (1, 48000, frames), 20); }, Outcome::refused,
      1, 0, "cannot read" },
    { "OggHeaderCutInTheSetupHeader", "in.ogg", [] { return firstBytes (oggVorbis (1, 48000, frames), 200); },
      Outcome::refused, 1, 0, "cannot read" },
    { "NoChannels", "in.wav", [] { return wavWith ([] (WavLayout& w) { w.channels = 0; }); }, Outcome::refused, 1, 0,
      "cannot read" },
    { "65535Channels", "in.wav", [] { return wavWith ([] (WavLayout& w) { w.channels = 65535; }); }, Outcome::refused,
      1, 0, "channels" },
    { "NoSampleRate", "in.wav", [] { return wavWith ([] (WavLayout& w) { w.sampleRate = 0; }); }, Outcome::refused, 1,
      0, "cannot read" },
    { "AbsurdSampleRate", "in.wav", [] { return wavWith ([] (WavLayout& w) { w.sampleRate = 0xffffffff; }); },
      Outcome::refused, 1, 0, "cannot read" },
    { "AiffRateOfInfinity", "in.aiff",
      []
      {
          // AIFF keeps its rate as an 80-bit extended float; an exponent of all ones with only the
          // top mantissa bit set is infinity. The explicit length of 10 is needed because the
          // bytes contain zeros, at the first of which a plain literal would end.
          return aiffWith ([] (AiffLayout& a)
                           { a.sampleRateBytes = Bytes ("\x7f\xff\x80\x00\x00\x00\x00\x00\x00\x00", 10); });
      },
      Outcome::refused, 1, 0, "sample rate" },
    { "OggVorbisThatDividesByZeroInTheDecoder", "in.ogg", [] { return committed ("ogg-vorbis-division-by-zero.ogg"); },
      Outcome::refused, 1, 0, "cannot read" },

    // Sizes and counts a file cannot fill.
    { "WavRecordingCutShort", "in.wav",
      []
      {
          return wavWith (
              [] (WavLayout& w)
              {
                  // 1200 mono frames of 16 bits are 2400 bytes, while the header claims 4800 * 2 =
                  // 9600. The 1200 frames present have to be rendered and the shortfall reported.
                  w.data = samples (1, 1200, Encoding::pcm16);
                  w.claimedDataSize = frames * 2;
              });
      },
      Outcome::cutShort, 1, 1200 },
    { "WavDataSizeOfAStreamThatNeverEnded", "in.wav",
      []
      {
          return wavWith (
              [] (WavLayout& w)
              {
                  // All 4800 frames are in the file, so `held` keeps its default. The outcome is
                  // still cutShort, because the claimed size reaches past the end of the file.
                  w.claimedDataSize = 0xffffffff;
                  w.claimedRiffSize = 0xffffffff;
              });
      },
      Outcome::cutShort },
    // 538 bytes whose data size, one byte changed, asks for six hours.
    { "WavDataSizeWithOneByteChanged", "in.wav",
      []
      {
          return wavWith (
              [] (WavLayout& w)
              {
                  // 247 frames of 2 bytes are 494 bytes, which is 0x1ee. The claimed 0x7f0001ee
                  // differs from that in its top byte alone.
                  w.data = samples (1, 247, Encoding::pcm16);
                  w.claimedDataSize = 0x7f0001ee;
              });
      },
      Outcome::cutShort, 1, 247 },
    { "Rf64Ds64DataSizeOfFourExbibytes", "in.wav",
      []
      {
          return wavWith (
              [] (WavLayout& w)
              {
                  // In RF64 the real sizes are 64-bit fields in the ds64 chunk. 1 << 62 still fits
                  // a signed 64-bit integer, so this is a huge but positive byte count.
                  w.rf64 = true;
                  w.ds64DataSize = 1ull << 62;
              });
      },
      Outcome::cutShort },
    { "Rf64Ds64DataSizeWithTheTopBitSet", "in.wav",
      []
      {
          return wavWith (
              [] (WavLayout& w)
              {
                  w.rf64 = true;
                  // One bit higher than the case above: held in a signed 64-bit integer this size
                  // turns negative, so a check that only looks for "too large" would miss it.
                  w.ds64DataSize = 1ull << 63;
              });
      },
      Outcome::cutShort },
    { "AiffRecordingCutShort", "in.aiff",
      []
      {
          return aiffWith (
              [] (AiffLayout& a)
              {
                  a.sound = samples (1, 1200, Encoding::pcm16, true);
                  a.claimedFrames = frames;
                  // The sound chunk begins with two 4-byte fields, offset and block size, before
                  // its samples, so the claim is 8 + 4800 * 2 = 9608 bytes. The frame count in the
                  // common chunk is raised too, so that both claims agree with each other and only
                  // the file's end contradicts them.
                  a.claimedSoundSize = 8 + frames * 2;
              });
      },
      Outcome::cutShort, 1, 1200 },
    { "FlacClaimingTwoToThe36Samples", "in.flac",
      []
      {
          auto f = flac (1, 48000, frames);
          // The field is 36 bits wide, so this is the largest count it can hold, 68719476735. The
          // shift needs a 64-bit operand.
          setFlacTotalSamples (f, (1ull << 36) - 1);
          return f;
      },
      Outcome::cutShort },

    // Metadata a reader may take at its word.
    { "WavBextChunkClaimingFourGigabytes", "in.wav",
      []
      {
          // The chunk follows the samples, and its claimed size runs far past the end of the file.
          // The outcome is exact: a false size in metadata is not reported as a cut, unlike one in
          // the sample data.
          return wavWith ([] (WavLayout& w)
                          { w.chunksAfterData.push_back (chunk ("bext", Bytes (602, '\0'), 0xfffffff0)); });
      },
      Outcome::exact },
    { "WavSmplChunkClaimingMillionsOfLoops", "in.wav",
      []
      {
          // The loop count follows seven 4-byte fields, which are the 28 zero bytes. It claims
          // 268435455 loops and no loop record follows.
          return wavWith (
              [] (WavLayout& w)
              { w.chunksAfterData.push_back (chunk ("smpl", Bytes (28, '\0') + le32 (0x0fffffff) + le32 (0))); });
      },
      Outcome::exact },
    { "WavInstChunkClaimingFourGigabytes", "in.wav",
      [] {
          return wavWith ([] (WavLayout& w)
                          { w.chunksAfterData.push_back (chunk ("inst", Bytes (7, '\0'), 0xffffff00)); });
      },
      Outcome::exact },
    { "WavCueChunkClaimingFourBillionPoints", "in.wav",
      [] { return wavWith ([] (WavLayout& w) { w.chunksAfterData.push_back (chunk ("cue ", le32 (0xffffffff))); }); },
      Outcome::exact },
    { "WavExtensibleChannelMaskOfNoChannel", "in.wav",
      []
      {
          return wavWith (
              [] (WavLayout& w)
              {
                  // The mask names 32 speakers for a file of one channel. The samples are
                  // unaffected, so the mono signal is expected unchanged.
                  w.formatTag = 0xfffe;
                  w.channelMask = 0xffffffff;
              });
      },
      Outcome::exact },
    { "AiffCateChunkShorterThanItsFields", "in.aiff",
      [] { return aiffWith ([] (AiffLayout& a) { a.chunksBeforeSound.push_back (chunk ("CATE", Bytes (4, 'x'))); }); },
      Outcome::exact },
    { "AiffMarkChunkClaiming65535Markers", "in.aiff",
      [] { return aiffWith ([] (AiffLayout& a) { a.chunksBeforeSound.push_back (chunk ("MARK", be16 (0xffff))); }); },
      Outcome::exact },
    { "AiffCommentChunkClaiming65535Comments", "in.aiff",
      [] { return aiffWith ([] (AiffLayout& a) { a.chunksBeforeSound.push_back (chunk ("COMT", be16 (0xffff))); }); },
      Outcome::refused, 1, 0, "cannot read" },
    { "FlacFramesWithFewerChannelsThanStreamInfo", "in.flac",
      []
      {
          auto f = flac (1, 48000, frames);
          // Only the stream header is altered to say two channels; the frames after it still hold
          // one.
          setFlacChannels (f, 2);
          return f;
      },
      Outcome::refused, 1, 0, "cannot read" },
};

class RenderInputTest : public ::testing::TestWithParam<InputCase>
{
protected:
    // Input and output go to `work` and the captured stderr to `logs`. That keeps the log out of
    // the listing of `work`, which has to show nothing but the audio files.
    RenderFixtureFolders folders;
};

// Far above what a render of these files needs, far below what a size taken at its word asks for.
constexpr int cpuSeconds = 60;

TEST_P (RenderInputTest, RendersWhatTheFileHoldsOrFailsWithOneLine)
{
    const auto& param = GetParam();
    const auto input = folders.work.getChildFile (param.fileName);
    const auto output = folders.work.getChildFile ("out.wav");
    const auto bytes = param.make();
    // As it is, an empty file too, which juce::File::replaceWithData would not make.
    std::ofstream (pathOf (input), std::ios::binary) << bytes;
    // The temporary stream above is destroyed, and so closed, at the end of its statement. The
    // size check makes a failed write show here and not as a puzzling refusal by the renderer.
    ASSERT_EQ (input.getSize(), static_cast<juce::int64> (bytes.size()));

    std::vector<std::string> arguments { "--cpu=" + std::to_string (cpuSeconds) };
    // A limit of zero leaves the address space unrestricted.
    if (ORVALEN_ADDRESS_SPACE_LIMIT > 0)
        arguments.push_back ("--as=" + std::to_string (ORVALEN_ADDRESS_SPACE_LIMIT));
    // Everything before `--` is for prlimit, everything after it is the command to run.
    // `--no-tail` keeps the output as long as the input, and 32-bit float output avoids rounding
    // the samples a second time; the exact comparison below needs both.
    arguments.insert (arguments.end(), { "--", ORVALEN_RENDER_TOOL, "--plugin", ORVALEN_TEST_BUNDLE, pathOf (input),
                                         pathOf (output), "-q", "--no-tail", "--set", "mix=0", "--bits", "32" });
    const auto render = startRender (arguments, folders.logs, { ORVALEN_PRLIMIT, {} });
    ASSERT_TRUE (render->started());
    // 120 seconds of real time, twice the CPU limit. A render that spins meets the CPU limit
    // first; this timeout is for one that waits without using the processor.
    const auto status = render->waitForExit (2 * cpuSeconds * 1000);
    ASSERT_TRUE (status.has_value()) << "the render did not end";
    // A crash and an exceeded CPU limit both end a process by signal. The exit status read below
    // has a meaning only after a normal exit.
    ASSERT_TRUE (WIFEXITED (*status)) << "ended by signal " << WTERMSIG (*status);
    const auto err = folders.logs.getChildFile ("stderr").loadFileAsString().toStdString();
    const auto lines = std::count (err.begin(), err.end(), '\n');

    if (param.outcome == Outcome::refused)
    {
        EXPECT_EQ (WEXITSTATUS (*status), 1) << err;
        EXPECT_EQ (lines, 1) << err;
        // `rfind` with position 0 can match only at the start, so this is a starts-with test.
        EXPECT_EQ (err.rfind ("orvalen-render: ", 0), 0u) << err;
        EXPECT_NE (err.find (pathOf (input)), std::string::npos) << err;
        EXPECT_NE (err.find (param.message), std::string::npos) << err;
        // The input has to be the only file left, so a partly written output fails the case too.
        EXPECT_EQ (fileNamesIn (folders.work), input.getFileName().toStdString());
        return;
    }

    ASSERT_EQ (WEXITSTATUS (*status), 0) << err;
    EXPECT_EQ (fileNamesIn (folders.work), input.getFileName().toStdString() + " out.wav");
    const auto rendered = readAudio (output);
    ASSERT_EQ (rendered.numChannels(), param.channels);
    const auto expected = testSignal (param.channels, param.outcome == Outcome::cutShort ? param.held : frames);
    // Vorbis does not give back the samples it was fed, so only the number of frames is compared.
    if (param.outcome == Outcome::lossy)
    {
        EXPECT_EQ (err, "");
        EXPECT_EQ (rendered.numSamples(), frames);
        return;
    }
    if (param.outcome == Outcome::exact)
    {
        EXPECT_EQ (err, "");
    }
    else
    {
        EXPECT_EQ (lines, 1) << err;
        // Stricter than for a refusal: here the path has to follow the program's name directly.
        EXPECT_EQ (err.rfind ("orvalen-render: " + pathOf (input), 0), 0u) << err;
        EXPECT_NE (err.find ("cut short"), std::string::npos) << err;
    }
    // mix 0 passes the input through, so the output holds exactly what the reader decoded.
    ASSERT_EQ (rendered.numSamples(), static_cast<int> (expected.front().size()));
    // Exact equality of floats holds for the 8-bit files too, so `testSignal` may only produce
    // values that 8 bits can represent. EXPECT_TRUE on the comparison keeps a failure from
    // printing thousands of samples.
    EXPECT_TRUE (rendered.channels == expected) << "the samples differ from the file's";
}

INSTANTIATE_TEST_SUITE_P (Table,
                          RenderInputTest,
                          ::testing::ValuesIn (inputCases),
                          [] (const auto& instance) { return std::string (instance.param.name); });

} // namespace
