<?xml version="1.0"?>
<!-- Re-indents a document: a line break and two blanks per level before every element that
     stands among elements only. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template match="@*|comment()|processing-instruction()">
    <xsl:copy/>
  </xsl:template>
  <xsl:template match="text()">
    <xsl:if test="normalize-space(.) != '' or not(../*)">
      <xsl:copy/>
    </xsl:if>
  </xsl:template>
  <xsl:template match="*">
    <xsl:copy>
      <xsl:apply-templates select="@*"/>
      <xsl:choose>
        <xsl:when test="* and not(text()[normalize-space(.) != ''])">
          <xsl:for-each select="node()">
            <xsl:if test="self::*">
              <xsl:text>&#10;</xsl:text>
              <xsl:for-each select="ancestor::*"><xsl:text>  </xsl:text></xsl:for-each>
            </xsl:if>
            <xsl:apply-templates select="."/>
          </xsl:for-each>
          <xsl:text>&#10;</xsl:text>
          <xsl:for-each select="ancestor::*"><xsl:text>  </xsl:text></xsl:for-each>
        </xsl:when>
        <xsl:otherwise>
          <xsl:apply-templates select="node()"/>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:copy>
  </xsl:template>
</xsl:stylesheet>
