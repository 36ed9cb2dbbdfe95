// Renders the plug-in window, tracking a 220 Hz sine, into the PNG file it is given; the README's
// picture is made with
//   build/tests/editor/orvalen_snapshot docs/orvalen-window.png
#include "EditorTestSupport.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: orvalen_snapshot <output.png>\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (argv[1]));

    const auto processor = orvalen::test::createOrvalen();
    if (orvalen::test::trackSine (*processor, 220.0) <= 0.0f)
    {
        std::cerr << "orvalen_snapshot: the processor did not track the sine\n";
        return 1;
    }

    const std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    const auto image = orvalen::test::renderWithSoftwareRenderer (*editor);

    output.deleteFile();
    juce::FileOutputStream stream (output);
    if (! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, stream))
    {
        std::cerr << "orvalen_snapshot: cannot write " << output.getFullPathName() << "\n";
        return 1;
    }
    std::cout << "wrote " << output.getFullPathName() << "\n";
    return 0;
}
