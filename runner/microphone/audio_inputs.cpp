// Kept out of Harrowin itself: the multimedia layer drags in the sound
// server's client and a dozen codec libraries, which every start would pay
// for although the microphone is asked about only now and then. The host
// shell loads this module on the first question.

#include <QAudioDevice>
#include <QMediaDevices>

extern "C" __attribute__((visibility("default"))) int pellora_audio_input_count(void)
{
    return static_cast<int>(QMediaDevices::audioInputs().size());
}
