// The renderer tests link the support layer without the effect: it lists no plug-ins.
#include "ofxsImageEffect.h"

void OFX::Plugin::getPluginIDs(PluginFactoryArray&) {}
