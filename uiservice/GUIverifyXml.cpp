#include "GUIverify.h"

const char* const pszVerifyUiXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<interface>
  <requires lib="gtk+" version="2.24"/>
  <object class="GtkWindow" id="verify_window">
    <property name="width_request">440</property>
    <property name="height_request">170</property>
    <property name="resizable">False</property>
    <property name="modal">True</property>
    <property name="window_position">center</property>
    <property name="destroy_with_parent">True</property>
    <property name="skip_taskbar_hint">True</property>
    <property name="skip_pager_hint">True</property>
    <child>
      <object class="GtkFixed" id="verify_fixd">
        <property name="width_request">440</property>
        <property name="height_request">170</property>
        <property name="visible">True</property>
        <child>
          <object class="GtkLabel" id="verify_tips">
            <property name="width_request">400</property>
            <property name="height_request">22</property>
            <property name="visible">True</property>
            <property name="xalign">0</property>
            <property name="wrap">True</property>
          </object>
          <packing><property name="x">9</property><property name="y">20</property></packing>
        </child>
        <child>
          <object class="GtkLabel" id="verify_pos">
            <property name="width_request">54</property>
            <property name="height_request">21</property>
            <property name="visible">True</property>
            <property name="xalign">1</property>
          </object>
          <packing><property name="x">68</property><property name="y">60</property></packing>
        </child>
        <child>
          <object class="GtkEntry" id="verify_pin">
            <property name="width_request">197</property>
            <property name="height_request">23</property>
            <property name="visible">True</property>
            <property name="can_focus">True</property>
            <property name="has_focus">True</property>
          </object>
          <packing><property name="x">127</property><property name="y">60</property></packing>
        </child>
        <child>
          <object class="GtkLabel" id="verify_inputtips">
            <property name="width_request">91</property>
            <property name="height_request">23</property>
            <property name="visible">True</property>
            <property name="xalign">0</property>
          </object>
          <packing><property name="x">330</property><property name="y">60</property></packing>
        </child>
        <child>
          <object class="GtkButton" id="verify_idok">
            <property name="label">OK</property>
            <property name="width_request">81</property>
            <property name="height_request">28</property>
            <property name="visible">True</property>
            <property name="can_focus">True</property>
          </object>
          <packing><property name="x">55</property><property name="y">120</property></packing>
        </child>
        <child>
          <object class="GtkButton" id="verify_idcancle">
            <property name="label">Cancel</property>
            <property name="width_request">81</property>
            <property name="height_request">28</property>
            <property name="visible">True</property>
            <property name="can_focus">True</property>
          </object>
          <packing><property name="x">288</property><property name="y">120</property></packing>
        </child>
      </object>
    </child>
  </object>
</interface>
)";
