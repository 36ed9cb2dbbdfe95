/*
 * Plays the host's side of LV2 in-process: the constructor opens the binary, builds the feature
 * list and instantiates the plug-in, after which restore() and store() exchange the state with it
 * through C callbacks. On top of them restoreAndCheck() makes a round trip: restore the input,
 * store, inspect the stored string, restore that string and store once more. A constructor step
 * that fails leaves its reason in failure and the state interface null, so error() must be empty
 * before restore() or store() is called. The instance keeps its state from one input to the next.
 */
#include "Lv2StateHarness.h"

#include "ParameterIds.h"
#include "StateReader.h"

#include <juce_core/juce_core.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>

#include <dlfcn.h>

#include <cmath>

namespace orvalen::fuzz
{

Lv2StatePlugin::Lv2StatePlugin (const std::string& binaryPath)
{
    // RTLD_NOW resolves undefined functions during the load, so a missing one is reported here
    // through dlerror() and not in the middle of a restore.
    library = dlopen (binaryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        failure = dlerror();
        return;
    }
    const auto getDescriptor = reinterpret_cast<LV2_Descriptor_Function> (dlsym (library, "lv2_descriptor"));
    // Index 0 asks for the first plug-in in the binary. A missing export and a null descriptor end
    // in the same failure.
    descriptor = getDescriptor != nullptr ? getDescriptor (0) : nullptr;
    if (descriptor == nullptr)
    {
        failure = "no lv2_descriptor in " + binaryPath;
        return;
    }

    const auto intType = urids.map (LV2_ATOM__Int);
    // The plug-in gets raw pointers into this object: to maxBlockLength here, and below to the
    // options and the feature members. They stay valid because the object can be neither copied
    // nor moved and the vectors are not changed once filled. The zeroed second entry ends the
    // list.
    options = { { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (std::int32_t), intType,
                  &maxBlockLength },
                { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
    mapFeature = { LV2_URID__map, urids.mapFeatureData() };
    optionsFeature = { LV2_OPTIONS__options, options.data() };
    boundedBlockFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    features = { &mapFeature, &optionsFeature, &boundedBlockFeature, nullptr };

    // Keeps the trailing slash: a/b.so gives a/. Without a slash rfind() returns npos, adding 1
    // wraps to 0 and the path is empty.
    const auto bundle = binaryPath.substr (0, binaryPath.rfind ('/') + 1);
    instance = descriptor->instantiate (descriptor, 48000.0, bundle.c_str(), features.data());
    if (instance == nullptr)
    {
        failure = "the plug-in refused to instantiate";
        return;
    }
    state = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
    if (state == nullptr)
        failure = "the plug-in has no state interface";
}

Lv2StatePlugin::~Lv2StatePlugin()
{
    // The code of cleanup() lives in the library, so the instance must go before dlclose(). Either
    // may be null here, as the constructor can return early.
    if (instance != nullptr)
        descriptor->cleanup (instance);
    if (library != nullptr)
        dlclose (library);
}

LV2_State_Status Lv2StatePlugin::restore (const void* data, std::size_t size)
{
    // A local is enough, since the plug-in may call the retrieve callback only while restore()
    // runs.
    struct Property
    {
        LV2_URID key, type;
        const void* data;
        std::size_t size;
    } property { urids.map (lv2test::stateStringUri), stringType(), data, size };

    return state->restore (
        instance,
        [] (LV2_State_Handle handle, std::uint32_t key, std::size_t* valueSize, std::uint32_t* type,
            std::uint32_t* flags) -> const void*
        {
            // The lambda captures nothing, so that it converts to a C function pointer; the
            // property reaches it through the handle.
            const auto& stored = *static_cast<const Property*> (handle);
            if (key != stored.key)
                return nullptr;
            *valueSize = stored.size;
            *type = stored.type;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return stored.data;
        },
        &property, 0, features.data());
}

std::optional<Lv2StatePlugin::Stored> Lv2StatePlugin::store()
{
    struct Collector
    {
        LV2_URID key;
        std::optional<Stored> stored;
    } collector { urids.map (lv2test::stateStringUri), {} };

    state->save (
        instance,
        [] (LV2_State_Handle handle, std::uint32_t key, const void* value, std::size_t size, std::uint32_t type,
            std::uint32_t flags) -> LV2_State_Status
        {
            auto& into = *static_cast<Collector*> (handle);
            // Copied by its given size, as the value need not outlive this callback; zeros inside
            // it are kept for checkStored() to find. Other keys are accepted and dropped.
            if (key == into.key)
                into.stored = Stored { std::string (static_cast<const char*> (value), size), type, flags };
            return LV2_STATE_SUCCESS;
        },
        &collector, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
    return collector.stored;
}

//==============================================================================
namespace
{
std::string checkStored (const Lv2StatePlugin::Stored& stored, LV2_URID stringType)
{
    if (stored.type != stringType)
        return "the StateString is not stored as an atom:String";
    // The first zero must be the last byte: AB and a zero have it at 2, and size 3 minus 1 is 2.
    // Empty is tested separately because size() - 1 would wrap to npos, which is also what find()
    // returns then, and the string would pass.
    if (stored.bytes.empty() || stored.bytes.find ('\0') != stored.bytes.size() - 1)
        return "the stored StateString is not one zero-terminated string";

    juce::MemoryBlock block;
    if (! block.fromBase64Encoding (stored.bytes.c_str()))
        return "the stored StateString is not JUCE's base64";
    const auto document = state::readBlock (block.getData(), block.getSize(), "Orvalen");
    if (! document.has_value())
        return "the stored StateString holds no state the plug-in reads";

    for (const auto& parameter : test::parameterTable)
    {
        const std::string id = parameter.id;
        int found = 0;
        for (const auto& child : document->children)
        {
            const auto* const childId = child.findAttribute ("id");
            // Whatever its element's name, as JUCE's parameter tree finds it.
            if (childId == nullptr || *childId != id)
                continue;
            // Counted before the value is looked at, so a child without one is still present, and
            // two children with one id are reported as 2 times.
            ++found;
            // The tree keeps a restored child's text until its parameter moves: a child without a value
            // (which the plug-in reads as the default) or a switch at 0.1 (off) is stored as it came.
            const auto* const text = child.findAttribute ("value");
            if (text == nullptr)
                continue;
            const auto value = state::parseNumber (*text);
            if (! value.has_value() || ! std::isfinite (*value) || *value < parameter.minimum ||
                *value > parameter.maximum)
                return id + " is stored as " + *text;
        }
        if (found != 1)
            return id + " is stored " + std::to_string (found) + " times";
    }
    return {};
}
} // namespace

std::string restoreAndCheck (Lv2StatePlugin& plugin, const void* data, std::size_t size)
{
    plugin.restore (data, size);
    const auto stored = plugin.store();
    if (! stored.has_value())
        return "store() stored no StateString";
    if (auto failure = checkStored (*stored, plugin.stringType()); ! failure.empty())
        return failure;

    // The stored size includes the terminating zero, so the plug-in gets back exactly the bytes it
    // handed over.
    plugin.restore (stored->bytes.data(), stored->bytes.size());
    const auto again = plugin.store();
    if (! again.has_value() || again->bytes != stored->bytes)
        return "restoring the stored StateString does not store it again unchanged";
    return {};
}

} // namespace orvalen::fuzz
