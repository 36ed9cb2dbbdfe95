/*
 * Loads a VST3 module as a host does and moves its component's state in and out through a stream
 * in memory. LoadedComponent opens the library, enters the module, takes the factory and creates
 * and initialises the first audio component it can; a step that fails throws. setState() and
 * getState() each make a fresh MemoryStream for one call. The stream's methods share one position,
 * which must not pass the end of the bytes, as read() subtracts it from their size.
 */
#include "Vst3Module.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace orvalen::fuzz
{

using namespace Steinberg;

tresult PLUGIN_API MemoryStream::queryInterface (const TUID iid, void** object)
{
    // The two interfaces are separate bases, so each cast may yield a different address. FUnknown
    // is answered through IBStream, so that asking for it gives the same pointer each time.
    if (FUnknownPrivate::iidEqual (iid, FUnknown_iid) || FUnknownPrivate::iidEqual (iid, IBStream_iid))
        *object = static_cast<IBStream*> (this);
    else if (FUnknownPrivate::iidEqual (iid, ISizeableStream_iid))
        *object = static_cast<ISizeableStream*> (this);
    else
    {
        *object = nullptr;
        return kNoInterface;
    }
    // The caller receives a reference of its own and has to release it.
    addRef();
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::read (void* buffer, int32 numBytes, int32* numBytesRead)
{
    // A negative count becomes 0, and a read past the end is cut short: with 10 bytes and position
    // 8, asking for 4 gives 2. That still returns kResultOk, so the caller learns of it only from
    // numBytesRead.
    const auto count = std::min (static_cast<std::size_t> (std::max (numBytes, int32 { 0 })), bytes.size() - position);
    if (count > 0)
        std::memcpy (buffer, bytes.data() + position, count);
    position += count;
    if (numBytesRead != nullptr)
        *numBytesRead = static_cast<int32> (count);
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::write (void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytes < 0)
        return kInvalidArgument;
    const auto count = static_cast<std::size_t> (numBytes);
    // Grows only by what reaches past the end: 4 bytes written at position 8 of 10 overwrite two
    // and make the size 12.
    if (bytes.size() < position + count)
        bytes.resize (position + count);
    if (count > 0)
        std::memcpy (bytes.data() + position, buffer, count);
    position += count;
    if (numBytesWritten != nullptr)
        *numBytesWritten = numBytes;
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::seek (int64 offset, int32 mode, int64* result)
{
    // Any mode other than set and current counts from the end.
    const auto origin = mode == kIBSeekSet   ? 0
                        : mode == kIBSeekCur ? static_cast<int64> (position)
                                             : static_cast<int64> (bytes.size());
    const auto target = origin + offset;
    // The end itself is a valid target, from which read() gives 0 bytes. A refused seek leaves the
    // position where it was.
    if (target < 0 || target > static_cast<int64> (bytes.size()))
        return kInvalidArgument;
    position = static_cast<std::size_t> (target);
    if (result != nullptr)
        *result = target;
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::tell (int64* result)
{
    if (result == nullptr)
        return kInvalidArgument;
    *result = static_cast<int64> (position);
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::getStreamSize (int64& size)
{
    size = static_cast<int64> (bytes.size());
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::setStreamSize (int64 size)
{
    if (size < 0)
        return kInvalidArgument;
    bytes.resize (static_cast<std::size_t> (size));
    // Shrinking to 4 bytes with the position at 8 moves it to 4; otherwise the subtraction in
    // read() would wrap to a huge count.
    position = std::min (position, bytes.size());
    return kResultOk;
}

//==============================================================================
namespace
{
template <typename Function>
Function symbol (void* library, const char* name)
{
    auto* const address = dlsym (library, name);
    if (address == nullptr)
        throw std::runtime_error (std::string ("the module exports no ") + name);
    return reinterpret_cast<Function> (address);
}
} // namespace

LoadedComponent::LoadedComponent (const std::string& sharedObject)
{
    library = dlopen (sharedObject.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        throw std::runtime_error (dlerror());

    // On Linux a host calls ModuleEntry with the library's handle before anything else.
    if (! symbol<bool (*) (void*)> (library, "ModuleEntry") (library))
        throw std::runtime_error ("ModuleEntry failed");

    factory = symbol<IPluginFactory*(PLUGIN_API*)()> (library, "GetPluginFactory")();
    if (factory == nullptr)
        throw std::runtime_error ("the module has no factory");

    // Classes of another category are skipped, and the loop ends once createInstance() has filled
    // in component.
    for (int32 i = 0; i < factory->countClasses() && component == nullptr; ++i)
    {
        PClassInfo info {};
        if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            factory->createInstance (info.cid, Vst::IComponent_iid, reinterpret_cast<void**> (&component));
    }
    if (component == nullptr)
        throw std::runtime_error ("the factory made no audio component");
    if (component->initialize (nullptr) != kResultOk)
        throw std::runtime_error ("the audio component did not initialise");
}

LoadedComponent::~LoadedComponent()
{
    // Runs only after a constructor that finished, so the pointers need no null checks. The order
    // matters: the component and the factory are code of the module, so they go before ModuleExit,
    // and the library is closed last.
    component->terminate();
    component->release();
    factory->release();
    symbol<bool (*)()> (library, "ModuleExit")();
    dlclose (library);
}

tresult LoadedComponent::setState (std::string_view state)
{
    MemoryStream stream { state };
    return component->setState (&stream);
}

std::optional<std::string> LoadedComponent::getState()
{
    MemoryStream stream;
    // Bytes written before a failure are dropped, so a result is a state the component reported as
    // complete.
    if (component->getState (&stream) != kResultOk)
        return std::nullopt;
    return stream.contents();
}

} // namespace orvalen::fuzz
