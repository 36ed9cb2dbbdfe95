#pragma once

// The built VST3 module loaded in-process the way a host on Linux loads it, with no framework in
// between: the shared object opened, its ModuleEntry called, its factory's audio component created and
// initialised, and component states handed to it on a memory stream.
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <optional>
#include <string>
#include <string_view>

namespace orvalen::fuzz
{

// A byte stream as hosts hand to IComponent::setState and getState. It tells its size, so the wrapper
// reads a state into a buffer of exactly that size, where reading past either end is caught. It lives
// on its user's stack and outlives every call that receives it, so its reference count deletes nothing.
class MemoryStream final : public Steinberg::IBStream, public Steinberg::ISizeableStream
{
public:
    MemoryStream() = default;
    explicit MemoryStream (std::string_view contents) : bytes (contents) {}

    const std::string& contents() const noexcept { return bytes; }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return ++references; }
    Steinberg::uint32 PLUGIN_API release() override { return --references; }

    Steinberg::tresult PLUGIN_API read (void* buffer,
                                        Steinberg::int32 numBytes,
                                        Steinberg::int32* numBytesRead) override;
    Steinberg::tresult PLUGIN_API write (void* buffer,
                                         Steinberg::int32 numBytes,
                                         Steinberg::int32* numBytesWritten) override;
    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 offset,
                                        Steinberg::int32 mode,
                                        Steinberg::int64* result) override;
    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* result) override;

    Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& size) override;
    Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64 size) override;

private:
    std::string bytes;
    std::size_t position = 0;
    Steinberg::uint32 references = 1;
};

// The module's audio component, alive from construction to destruction; construction throws
// std::runtime_error when the module cannot be loaded or has no audio component.
class LoadedComponent
{
public:
    explicit LoadedComponent (const std::string& sharedObject);
    ~LoadedComponent();

    LoadedComponent (const LoadedComponent&) = delete;
    LoadedComponent& operator= (const LoadedComponent&) = delete;

    // What IComponent::setState answers, kResultTrue when the component took the state.
    Steinberg::tresult setState (std::string_view state);

    // The component's state, or nothing when getState fails.
    std::optional<std::string> getState();

private:
    void* library = nullptr;
    Steinberg::IPluginFactory* factory = nullptr;
    Steinberg::Vst::IComponent* component = nullptr;
};

} // namespace orvalen::fuzz
