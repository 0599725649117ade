extern "C" void ZM_install_CIDSupportImpl() {}
extern "C" void ZM_run_CIDSupportImpl() {}
extern "C" void ZM_install_CIDParserImpl() {}
extern "C" void ZM_run_CIDParserImpl() {}
